// What real editor clients send and expect: how the session ends (terminate,
// disconnect), unverified breakpoints, stepOut at the global level, evaluate
// without a frame, Lua's empty arguments, exception filters and setVariable.
'use strict';
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir, startClient, collectOutput, launch, alive, sleep } = require('./support');

// A script that writes through a fully buffered stdout (flushed only by a
// proper exit), stops at line 8 or 11, and then waits until told to stop.
const SCRIPT = `fconfigure stdout -buffering full
puts "buffered before the end"
set a 1
set stop 0
proc inner {} {
    set a local
    # a comment
    return $a
}
inner
puts "A $a"
while {!$stop} { after 20 }
`;

describe('lumodap as editor clients use it', () => {
    let dc, tmp, script;
    beforeEach(async () => {
        tmp = tempDir();
        script = path.join(tmp, 'ending.tcl');
        fs.writeFileSync(script, SCRIPT);
        dc = await startClient(tmp);
    });
    afterEach(async () => {
        if (dc) await dc.stop();
        fs.rmSync(tmp, { recursive: true, force: true });
    });

    async function startAt(lines) {
        const stopped = lines.length ? dc.waitForEvent('stopped') : null;
        const responses = [];
        const initialized = dc.waitForEvent('initialized');
        const init = await dc.initializeRequest();
        const launched = dc.launchRequest({ program: script });
        await initialized;
        responses.push(await dc.setBreakpointsRequest({
            source: { path: script }, breakpoints: lines.map((line) => ({ line })),
        }));
        await dc.configurationDoneRequest();
        await launched;
        return { capabilities: init.body, stop: lines.length ? await stopped : null, responses };
    }

    it('terminate ends the script through exit: its buffered output comes, status 143', async () => {
        for (const whileStopped of [false, true]) {
            const out = collectOutput(dc);
            const exited = dc.waitForEvent('exited');
            await startAt(whileStopped ? [11] : []);
            if (!whileStopped) await sleep(300);
            await dc.terminateRequest();
            assert.equal((await exited).body.exitCode, 143);
            assert.match(out.stdout, /buffered before the end\n/);
            await dc.stop();
            dc = await startClient(tmp);
        }
    });

    it('disconnect without terminating is not offered, and says so when asked', async () => {
        const out = collectOutput(dc);
        const process = dc.waitForEvent('process');
        const { capabilities } = await startAt([11]);
        assert.equal(capabilities.supportTerminateDebuggee, undefined);
        const pid = (await process).body.systemProcessId;
        await dc.disconnectRequest({ terminateDebuggee: false });
        dc.stopAdapter();
        dc = null;
        assert.match(out.console, /cannot run on without the debugger/);
        assert.equal(alive(pid), false);
    });

    it('an unverified breakpoint keeps its line and says where the next command is', async () => {
        const { responses } = await startAt([7, 8]);
        const [unverified, verified] = responses[0].body.breakpoints;
        assert.equal(unverified.verified, false);
        assert.equal(unverified.line, 7);
        assert.match(unverified.message, /line 7; the next one is on line 8/);
        assert.equal(verified.verified, true);
        assert.equal(verified.line, 8);
    });

    it('stepOut at the global level fails in DAP terms and the thread stays stopped', async () => {
        await startAt([11]);
        const again = dc.waitForEvent('stopped');
        await assert.rejects(dc.stepOutRequest({ threadId: 1 }), /global level/);
        assert.equal((await again).body.reason, 'step');
        const trace = await dc.stackTraceRequest({ threadId: 1 });
        assert.equal(trace.body.stackFrames[0].line, 11);
    });

    it('evaluate without frameId works in the global scope', async () => {
        await startAt([8]);
        const global = await dc.evaluateRequest({ expression: 'set a', context: 'repl' });
        const local = await dc.evaluateRequest({ expression: 'set a', frameId: 0, context: 'repl' });
        const hover = await dc.evaluateRequest({ expression: '$a', context: 'hover' });
        assert.deepEqual([global.body.result, local.body.result, hover.body.result], ['1', 'local', '1']);
    });

    it('empty arguments as an array, and exception filters lumodap does not offer', async () => {
        const { capabilities } = await startAt([11]);
        assert.deepEqual(capabilities.exceptionBreakpointFilters.map((f) => f.filter), ['uncaught', 'raised']);
        const sources = await dc.customRequest('loadedSources', []);
        assert.deepEqual(sources.body.sources.map((s) => s.path), [script]);
        await dc.setExceptionBreakpointsRequest({ filters: [] });
        await assert.rejects(dc.setExceptionBreakpointsRequest({ filters: ['everything'] }),
            /no exception filter "everything"/);
        await assert.rejects(dc.setExceptionBreakpointsRequest({ filters: [], filterOptions: [{ filterId: 'always' }] }),
            /no exception filter "always"/);
    });

    it('long lists and relations come short, with their elements as paged children', async () => {
        const big = path.join(tmp, 'big.tcl');
        fs.writeFileSync(big, `package require kova
set items {}
for {set i 0} {$i < 5000} {incr i} { lappend items $i }
set r [::kova::relation create {a int b string} {a 1 b x} {a 2 b {y z}} {a 3 b w}]
puts done
`);
        const stopped = dc.waitForEvent('stopped');
        await launch(dc, { program: big }, [{ source: { path: big }, breakpoints: [{ line: 5 }] }]);
        await stopped;
        const scopes = await dc.scopesRequest({ frameId: 0 });
        const globals = await dc.variablesRequest({ variablesReference: scopes.body.scopes[1].variablesReference });
        const byName = {};
        for (const v of globals.body.variables) byName[v.name] = v;
        const items = byName.items;
        assert.ok(items.value.length < 250, items.value.length);
        assert.match(items.value, /^0 1 2 3 .*\u2026 \(23889 characters\)$/);
        assert.equal(items.indexedVariables, 5000);
        const page = await dc.variablesRequest({ variablesReference: items.variablesReference, filter: 'indexed', start: 4990, count: 20 });
        assert.deepEqual(page.body.variables.map((v) => `${v.name}=${v.value}`),
            ['4990=4990', '4991=4991', '4992=4992', '4993=4993', '4994=4994', '4995=4995', '4996=4996', '4997=4997', '4998=4998', '4999=4999']);
        const r = byName.r;
        assert.equal(r.value, 'relation {a int b string} (3 tuples)');
        assert.equal(r.indexedVariables, 3);
        const tuples = await dc.variablesRequest({ variablesReference: r.variablesReference, start: 1, count: 1 });
        assert.deepEqual(tuples.body.variables.map((v) => `${v.name}=${v.value}`), ['1=a 2 b {y z}']);
        const attrs = await dc.variablesRequest({ variablesReference: tuples.body.variables[0].variablesReference });
        assert.deepEqual(attrs.body.variables.map((v) => `${v.name}=${v.value}`), ['a=2', 'b=y z']);
    });

    it('a function breakpoint on a procedure made at run time is pending until it is made', async () => {
        const late = path.join(tmp, 'late.tcl');
        fs.writeFileSync(late, `puts start
eval "proc late {x} {
    set y \\[expr {\\$x + 1}\\]
    return \\$y
}"
puts "late [late 1]"
`);
        const changed = dc.waitForEvent('breakpoint');
        const stopped = dc.waitForEvent('stopped');
        const initialized = dc.waitForEvent('initialized');
        await dc.initializeRequest();
        const launched = dc.launchRequest({ program: late });
        await initialized;
        const set = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'late' }] });
        const bp = set.body.breakpoints[0];
        assert.equal(bp.verified, false);
        assert.match(bp.message, /pending/);
        await dc.configurationDoneRequest();
        await launched;
        const e = (await changed).body;
        assert.equal(e.reason, 'changed');
        assert.deepEqual([e.breakpoint.id, e.breakpoint.verified, e.breakpoint.line, e.breakpoint.source.path],
            [bp.id, true, 3, late]);
        const stop = (await stopped).body;
        assert.deepEqual(stop.hitBreakpointIds, [bp.id]);
        const trace = await dc.stackTraceRequest({ threadId: 1 });
        assert.equal(trace.body.stackFrames[0].line, 3);
    });

    it('setVariable notes once that the stopped command was already substituted', async () => {
        const out = collectOutput(dc);
        await startAt([11]);
        const scopes = await dc.scopesRequest({ frameId: 0 });
        const locals = scopes.body.scopes[0].variablesReference;
        await dc.setVariableRequest({ variablesReference: locals, name: 'a', value: '5' });
        await dc.setVariableRequest({ variablesReference: locals, name: 'a', value: '6' });
        await dc.setVariableRequest({ variablesReference: locals, name: 'stop', value: '1' });
        const exited = dc.waitForEvent('exited');
        await dc.continueRequest({ threadId: 1 });
        await exited;
        assert.equal(out.console.match(/substituted before it stopped/g).length, 1);
        assert.match(out.stdout, /A 1\n/);
    });
});
