// Debugging a two-file program: breakpoints (plain, conditional, hit count,
// log, function, in a file given only by its breakpoint), the stack, scopes and
// variables, stepping, evaluation in a selected frame and setVariable.
'use strict';
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { fixture, tempDir, startClient, collectOutput, launch } = require('./support');

const MAIN = fixture('main.tcl');
const HELPERS = fixture('helpers.tcl');

describe('lumodap debugs a script', () => {
    let dc, tmp;
    beforeEach(async () => {
        tmp = tempDir();
        dc = await startClient(tmp);
    });
    afterEach(async () => {
        if (dc) await dc.stop();
        fs.rmSync(tmp, { recursive: true, force: true });
    });

    // Launches main.tcl with breakpoints; resolves with the first stop.
    async function startAt(breakpoints, extra = {}) {
        const stopped = dc.waitForEvent('stopped');
        const responses = [];
        const initialized = dc.waitForEvent('initialized');
        await dc.initializeRequest();
        const launched = dc.launchRequest(Object.assign({ program: MAIN }, extra));
        await initialized;
        for (const b of breakpoints) responses.push(await dc.setBreakpointsRequest(b));
        await dc.configurationDoneRequest();
        await launched;
        return { stop: await stopped, responses };
    }
    async function top() {
        const trace = await dc.stackTraceRequest({ threadId: 1 });
        return trace.body.stackFrames[0];
    }
    async function where() {
        const f = await top();
        return `${f.source ? f.source.name : '?'}:${f.line}`;
    }
    // Resumes with a request and waits for the next stop.
    async function resume(request) {
        const stopped = dc.waitForEvent('stopped');
        await request({ threadId: 1 });
        return stopped;
    }
    async function variables(ref) {
        const r = await dc.variablesRequest({ variablesReference: ref });
        const out = {};
        for (const v of r.body.variables) out[v.name] = v;
        return out;
    }
    async function evaluate(expression, frameId, context = 'repl') {
        const r = await dc.evaluateRequest({ expression, frameId, context });
        return r.body.result;
    }
    async function runToEnd() {
        const exited = dc.waitForEvent('exited');
        await dc.continueRequest({ threadId: 1 });
        return (await exited).body.exitCode;
    }

    it('stops at a breakpoint three procedures deep and shows the stack and the variables', async () => {
        const { stop, responses } = await startAt([{ source: { path: HELPERS }, breakpoints: [{ line: 4 }] }],
            { sources: [HELPERS] });
        assert.equal(stop.body.reason, 'breakpoint');
        assert.deepEqual(stop.body.hitBreakpointIds, [responses[0].body.breakpoints[0].id]);
        const trace = await dc.stackTraceRequest({ threadId: 1 });
        const frames = trace.body.stackFrames.map((f) => `${f.name}@${f.source ? f.source.name : ''}:${f.line}`);
        assert.deepEqual(frames, [
            'helpers::double 0@helpers.tcl:4',
            'middle 0@main.tcl:14',
            'outer 3@main.tcl:8',
            '(global)@main.tcl:19',
        ]);
        assert.equal(trace.body.totalFrames, 4);
        // Paging: frames 1 and 2 only.
        const page = await dc.stackTraceRequest({ threadId: 1, startFrame: 1, levels: 2 });
        assert.deepEqual(page.body.stackFrames.map((f) => f.id), [1, 2]);
        assert.equal(page.body.totalFrames, 4);

        // Locals of the innermost frame, a list long enough to expand.
        const scopes = await dc.scopesRequest({ frameId: 0 });
        assert.deepEqual(scopes.body.scopes.map((s) => s.name), ['Locals', 'Globals']);
        const locals = await variables(scopes.body.scopes[0].variablesReference);
        assert.deepEqual(Object.keys(locals).sort(), ['parts', 'x']);
        assert.equal(locals.x.value, '0');
        assert.ok(locals.parts.variablesReference > 0, 'the list expands');
        const parts = await variables(locals.parts.variablesReference);
        assert.deepEqual(Object.keys(parts).map((k) => parts[k].value), ['a', 'b', 'c', 'd', 'e']);

        // Globals with the array expanded.
        const globals = await variables(scopes.body.scopes[1].variablesReference);
        assert.ok(globals.config.variablesReference > 0);
        const config = await variables(globals.config.variablesReference);
        assert.equal(config.mode.value, 'fast');
        assert.equal(config.level.value, '3');
        assert.equal(config.mode.evaluateName, '::config(mode)');

        // The caller's frame: a dict expanded.
        const callerScopes = await dc.scopesRequest({ frameId: 1 });
        const callerLocals = await variables(callerScopes.body.scopes[0].variablesReference);
        assert.equal(callerLocals.k.value, '0');
        assert.ok(callerLocals.d.variablesReference > 0, 'the dict expands');
        const d = await variables(callerLocals.d.variablesReference);
        assert.equal(d.name.value, 'item0');
        assert.equal(d.size.value, '0');
        await dc.setBreakpointsRequest({ source: { path: HELPERS }, breakpoints: [] });
        assert.equal(await runToEnd(), 0);
    });

    it('evaluates in the selected frame and sets variables that the script then sees', async () => {
        const out = collectOutput(dc);
        // Line 4 stops before [expr {$x * 2}] runs: a new x is seen by it.
        await startAt([{ source: { path: HELPERS }, breakpoints: [{ line: 4, condition: '$x == 1' }] }]);
        assert.equal(await where(), 'helpers.tcl:4');
        assert.equal(await evaluate('set x', 0), '1');
        assert.equal(await evaluate('set k', 1), '1');
        assert.equal(await evaluate('expr {$total + 100}', 2), '100');
        assert.equal(await evaluate('$x', 0, 'hover'), '1');
        assert.equal(await evaluate('::config(mode)', 0, 'watch'), 'fast');
        await assert.rejects(dc.evaluateRequest({ expression: 'set nosuch', frameId: 0, context: 'repl' }),
            /can't read "nosuch"/);
        // x becomes 50: y is 100, middle(1) gives 101 and the total 0 + 101 + 6.
        const scopes = await dc.scopesRequest({ frameId: 0 });
        const set = await dc.setVariableRequest({
            variablesReference: scopes.body.scopes[0].variablesReference, name: 'x', value: '50' });
        assert.equal(set.body.value, '50');
        // A global, set from the innermost frame's Globals scope.
        const globals = await variables(scopes.body.scopes[1].variablesReference);
        await dc.setVariableRequest({
            variablesReference: globals.config.variablesReference, name: 'level', value: 'seven' });
        assert.equal(await evaluate('set ::config(level)', 1), 'seven');
        await dc.setBreakpointsRequest({ source: { path: HELPERS }, breakpoints: [] });
        assert.equal(await runToEnd(), 0);
        assert.match(out.stdout, /result=107\n/);
    });

    it('steps by lines: into, over and out, across the two files and through ensembles', async () => {
        await startAt([{ source: { path: MAIN }, breakpoints: [{ line: 8 }] }], { sources: [HELPERS] });
        assert.equal(await where(), 'main.tcl:8');
        await dc.setBreakpointsRequest({ source: { path: MAIN }, breakpoints: [] });
        const path = [];
        const steps = [
            ['stepIn', 'main.tcl:13'],    // into middle
            ['next', 'main.tcl:14'],
            ['stepIn', 'helpers.tcl:3'],  // into helpers::double
            ['next', 'helpers.tcl:4'],
            ['stepOut', 'main.tcl:15'],   // back in middle, the line after the call
            ['next', 'main.tcl:16'],      // string length, dict get: one line, one step
            ['next', 'main.tcl:7'],       // out of middle at its return: the loop goes on
            ['next', 'main.tcl:8'],
            ['next', 'main.tcl:7'],       // over middle and everything it calls
        ];
        for (const [request, expected] of steps) {
            const s = await resume((a) => dc[`${request}Request`](a));
            assert.equal(s.body.reason, 'step');
            path.push(`${request} ${await where()}`);
            assert.equal(path[path.length - 1], `${request} ${expected}`, path.join(', '));
        }
        await dc.setBreakpointsRequest({ source: { path: MAIN }, breakpoints: [] });
        assert.equal(await runToEnd(), 0);
    });

    // Conditional, hit-count and log breakpoints on middle's first line, which
    // runs with k = 0, 1, 2.
    const kinds = [
        { name: 'a condition', bp: { line: 13, condition: '$k >= 1' }, stops: ['1', '2'] },
        { name: 'hit count N', bp: { line: 13, hitCondition: '2' }, stops: ['1'] },
        { name: 'hit count >= N', bp: { line: 13, hitCondition: '>= 2' }, stops: ['1', '2'] },
        { name: 'hit count > N', bp: { line: 13, hitCondition: '> 2' }, stops: ['2'] },
        { name: 'hit count % N', bp: { line: 13, hitCondition: '% 2' }, stops: ['1'] },
        { name: 'a condition and a hit count', bp: { line: 13, condition: '$k > 0', hitCondition: '2' }, stops: ['2'] },
        { name: 'a log message', bp: { line: 13, logMessage: 'k is {$k}, twice {$k * 2}' }, stops: [],
            log: 'k is 0, twice 0\nk is 1, twice 2\nk is 2, twice 4\n' },
        // The shell refuses a { never closed; lumodap then writes it as text.
        { name: 'a log message with a brace never closed', bp: { line: 13, logMessage: 'k={$k} {$k {1}' },
            stops: [], log: 'k=0 {$k {1}\nk=1 {$k {1}\nk=2 {$k {1}\n' },
    ];
    for (const c of kinds) {
        it(`stops as ${c.name} says`, async () => {
            const out = collectOutput(dc);
            const seen = [];
            // The next stop or the end, whichever comes (no waiter left behind).
            const nextStopOrEnd = () => new Promise((resolve) => {
                const done = (e) => {
                    dc.removeListener('stopped', done);
                    dc.removeListener('exited', done);
                    resolve(e);
                };
                dc.on('stopped', done);
                dc.on('exited', done);
            });
            let next = nextStopOrEnd();
            const initialized = dc.waitForEvent('initialized');
            await dc.initializeRequest();
            await dc.launchRequest({ program: MAIN });
            await initialized;
            const r = await dc.setBreakpointsRequest({ source: { path: MAIN }, breakpoints: [c.bp] });
            assert.equal(r.body.breakpoints[0].verified, true);
            await dc.configurationDoneRequest();
            for (;;) {
                const e = await next;
                if (e.event === 'exited') {
                    assert.equal(e.body.exitCode, 0);
                    break;
                }
                seen.push(await evaluate('set k', 0));
                next = nextStopOrEnd();
                await dc.continueRequest({ threadId: 1 });
            }
            assert.deepEqual(seen, c.stops);
            if (c.log) {
                const logged = out.events.filter((e) => e.category === 'console').map((e) => e.output).join('');
                assert.equal(logged, c.log);
            }
            assert.match(out.stdout, /result=9\n/);
        });
    }

    // Breakpoints set while the script runs and changed at a stop reach the
    // shell, which decides them: the log point writes only the passes whose
    // condition holds, with its place, and a changed condition applies.
    it('decides log points and conditions set while the script runs and changed at a stop', async () => {
        const script = path.join(tmp, 'paced.tcl');
        fs.writeFileSync(script, [
            'for {set i 1} {$i <= 200} {incr i} {',
            '    after 10',
            '    set v $i',
            '    set w $i',
            '}',
            'puts done',
            '',
        ].join('\n'));
        const out = collectOutput(dc);
        await launch(dc, { program: script });
        await dc.setBreakpointsRequest({ source: { path: script }, breakpoints: [
            { line: 3, condition: '$i >= 150 && $i % 25 == 0', logMessage: 'v={$v} i={$i}' },
            { line: 4, condition: '$i == 180' }] });
        const stopped = dc.waitForEvent('stopped');
        assert.equal((await stopped).body.reason, 'breakpoint');
        assert.equal(await evaluate('set i', 0), '180');
        // The editor sends the file's breakpoints again, one condition changed.
        await dc.setBreakpointsRequest({ source: { path: script }, breakpoints: [
            { line: 3, condition: '$i >= 150 && $i % 25 == 0', logMessage: 'v={$v} i={$i}' },
            { line: 4, condition: '$i == 190' }] });
        const again = await resume((a) => dc.continueRequest(a));
        assert.equal(again.body.reason, 'breakpoint');
        assert.equal(await evaluate('set i', 0), '190');
        await dc.setBreakpointsRequest({ source: { path: script }, breakpoints: [] });
        assert.equal(await runToEnd(), 0);
        const logs = out.events.filter((e) => e.category === 'console');
        assert.deepEqual(logs.map((e) => e.output), ['v=149 i=150\n', 'v=174 i=175\n']);
        for (const e of logs) {
            assert.equal(e.source.path, script);
            assert.equal(e.line, 3);
        }
        assert.equal(out.stdout, 'done\n');
    });

    it('keeps a step going through log points and unmet hit counts in the procedures it calls', async () => {
        const out = collectOutput(dc);
        await startAt([{ source: { path: MAIN }, breakpoints: [{ line: 19 }] }]);
        assert.equal(await where(), 'main.tcl:19');
        await dc.setBreakpointsRequest({ source: { path: MAIN }, breakpoints: [] });
        await dc.setBreakpointsRequest({ source: { path: HELPERS },
            breakpoints: [{ line: 4, logMessage: 'x={$x}' }, { line: 5, hitCondition: '9' }] });
        const s = await resume((a) => dc.nextRequest(a));
        assert.equal(s.body.reason, 'step');
        assert.equal(await where(), 'main.tcl:20');
        const logged = out.events.filter((e) => e.category === 'console').map((e) => e.output).join('');
        assert.equal(logged, 'x=0\nx=1\nx=2\n');
        assert.equal(await runToEnd(), 0);
    });

    it('verifies breakpoints: lines without a command, missing files, procedures, other files', async () => {
        const initialized = dc.waitForEvent('initialized');
        await dc.initializeRequest();
        await dc.launchRequest({ program: MAIN });
        await initialized;
        const r = await dc.setBreakpointsRequest({ source: { path: MAIN },
            breakpoints: [{ line: 1 }, { line: 9 }, { line: 18 }, { line: 6 }, { line: 99 }] });
        const verified = r.body.breakpoints.map((b) => b.verified);
        assert.deepEqual(verified, [false, false, false, true, false]);
        assert.match(r.body.breakpoints[0].message, /no command starts on line 1; the next one is on line 2/);
        const missing = await dc.setBreakpointsRequest({ source: { path: fixture('absent.tcl') }, breakpoints: [{ line: 1 }] });
        assert.equal(missing.body.breakpoints[0].verified, false);
        assert.ok(missing.body.breakpoints[0].message);
        const bad = await dc.setBreakpointsRequest({ source: { path: HELPERS }, breakpoints: [{ line: 4, hitCondition: 'often' }] });
        assert.equal(bad.body.breakpoints[0].verified, false);
        // helpers.tcl is no project source: its breakpoint makes it one, and
        // its procedures can then be named.
        await dc.setBreakpointsRequest({ source: { path: MAIN }, breakpoints: [] });
        await dc.setBreakpointsRequest({ source: { path: HELPERS }, breakpoints: [{ line: 5 }] });
        const fn = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'helpers::double' }, { name: 'nosuchproc' }] });
        assert.deepEqual(fn.body.breakpoints.map((b) => b.verified), [true, false]);
        assert.match(fn.body.breakpoints[1].message, /no procedure "nosuchproc"/);
        const stopped = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        const s = await stopped;
        assert.equal(s.body.reason, 'breakpoint');
        assert.equal(await where(), 'helpers.tcl:3');
        assert.deepEqual(s.body.hitBreakpointIds, [fn.body.breakpoints[0].id]);
        await resume((a) => dc.continueRequest(a));
        assert.equal(await where(), 'helpers.tcl:5');
        const sources = await dc.customRequest('loadedSources', {});
        assert.ok(sources.body.sources.some((s) => s.path === HELPERS));
        await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
        await dc.setBreakpointsRequest({ source: { path: HELPERS }, breakpoints: [] });
        assert.equal(await runToEnd(), 0);
    });

    it('stops at a procedure of the program named by a function breakpoint', async () => {
        const initialized = dc.waitForEvent('initialized');
        await dc.initializeRequest();
        await dc.launchRequest({ program: MAIN });
        await initialized;
        const fn = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'middle', condition: '$k == 2' }] });
        assert.equal(fn.body.breakpoints[0].verified, true);
        assert.equal(fn.body.breakpoints[0].line, 13);
        const stopped = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        await stopped;
        assert.equal(await where(), 'main.tcl:13');
        assert.equal(await evaluate('set k', 0), '2');
        assert.equal(await runToEnd(), 0);
    });

    it('changes breakpoints while the script runs', async () => {
        const processEvent = dc.waitForEvent('process');
        await launch(dc, { program: fixture('loop.tcl') });
        await processEvent;
        const stopped = dc.waitForEvent('stopped');
        const r = await dc.setBreakpointsRequest({ source: { path: fixture('loop.tcl') }, breakpoints: [{ line: 4 }] });
        assert.equal(r.body.breakpoints[0].verified, true);
        const s = await stopped;
        assert.equal(s.body.reason, 'breakpoint');
        assert.equal(await where(), 'loop.tcl:4');
        const terminated = dc.waitForEvent('terminated');
        await dc.terminateRequest();
        await terminated;
    });
});
