// Stops of their own: errors (the exception filters, exceptionInfo), data
// breakpoints (dataBreakpointInfo, setDataBreakpoints) and the value a
// procedure returned, shown in Locals after a step out.
'use strict';
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { fixture, tempDir, startClient, collectOutput } = require('./support');

const ERRORS = fixture('errors.tcl');
const WATCH = fixture('watch.tcl');
const KOVA = fixture('kova_body.tcl');

describe('lumodap stops at errors and watched variables', () => {
    let dc, tmp;
    beforeEach(async () => {
        tmp = tempDir();
        dc = await startClient(tmp);
    });
    afterEach(async () => {
        if (dc) await dc.stop();
        fs.rmSync(tmp, { recursive: true, force: true });
    });

    // Launches a program; configure() runs between launch and
    // configurationDone. Resolves with the first stop.
    async function startWith(program, configure = async () => {}) {
        const stopped = dc.waitForEvent('stopped');
        const initialized = dc.waitForEvent('initialized');
        const init = await dc.initializeRequest();
        const launched = dc.launchRequest({ program });
        await initialized;
        await configure();
        await dc.configurationDoneRequest();
        await launched;
        return { init, stop: await stopped };
    }
    async function top() {
        const trace = await dc.stackTraceRequest({ threadId: 1 });
        return trace.body.stackFrames;
    }
    async function locals(frameId = 0) {
        const scopes = await dc.scopesRequest({ frameId });
        const r = await dc.variablesRequest({ variablesReference: scopes.body.scopes[0].variablesReference });
        const out = {};
        for (const v of r.body.variables) out[v.name] = v;
        return { ref: scopes.body.scopes[0].variablesReference, vars: out };
    }
    async function resume(request) {
        const stopped = dc.waitForEvent('stopped');
        await request({ threadId: 1 });
        return stopped;
    }
    async function runToEnd() {
        const exited = dc.waitForEvent('exited');
        await dc.continueRequest({ threadId: 1 });
        return (await exited).body.exitCode;
    }

    it('offers both filters and stops at an uncaught error by default, three procedures deep', async () => {
        const out = collectOutput(dc);
        const { init, stop } = await startWith(ERRORS);
        const filters = init.body.exceptionBreakpointFilters;
        assert.deepEqual(filters.map((f) => [f.filter, f.default]), [['uncaught', true], ['raised', false]]);
        assert.equal(init.body.supportsExceptionInfoRequest, true);
        assert.equal(init.body.supportsDataBreakpoints, true);
        // The caught error went by: the stop is the one nothing catches.
        assert.equal(stop.body.reason, 'exception');
        assert.equal(stop.body.text, 'bad value ABC');
        const frames = await top();
        assert.deepEqual(frames.map((f) => `${f.name}@${f.line}`),
            ['inner abc@11', 'middle abc@15', 'outer@20', '(global)@22']);
        const info = await dc.exceptionInfoRequest({ threadId: 1 });
        assert.equal(info.body.description, 'bad value ABC');
        assert.equal(info.body.exceptionId, 'NONE');
        assert.equal(info.body.breakMode, 'unhandled');
        // The frames are alive: a caller's local.
        const middle = await locals(1);
        assert.equal(middle.vars.m.value, 'mid-abc');
        assert.equal(await runToEnd(), 255);
        assert.match(out.stdout, /caught: no key missing/);
    });

    it('stops at raised errors matching an errorCode prefix, caught ones included', async () => {
        const { stop } = await startWith(ERRORS, () => dc.setExceptionBreakpointsRequest({
            filters: [], filterOptions: [{ filterId: 'raised', condition: 'LUMO NOKEY' }],
        }));
        assert.equal(stop.body.reason, 'exception');
        assert.equal(stop.body.text, 'no key missing');
        const frames = await top();
        assert.equal(frames[0].line, 5);
        assert.equal(frames[0].name, 'lookup missing');
        const info = await dc.exceptionInfoRequest({ threadId: 1 });
        assert.equal(info.body.exceptionId, 'LUMO NOKEY missing');
        assert.equal(info.body.breakMode, 'always');
        // Nothing else matches, and the uncaught filter is off: the end.
        assert.equal(await runToEnd(), 255);
    });

    it('stops at an error inside a kova body with the body\'s variables', async () => {
        const { stop } = await startWith(KOVA);
        assert.equal(stop.body.reason, 'exception');
        assert.equal(stop.body.text, 'failed on tuple 2');
        const r = await dc.evaluateRequest({ expression: 'set n', frameId: 0, context: 'repl' });
        assert.equal(r.body.result, '2');
        assert.equal(await runToEnd(), 255);
    });

    it('stops where a watched array element is written through upvar, and where a local is written and goes', async () => {
        const out = collectOutput(dc);
        const { stop } = await startWith(WATCH, async () => {
            await dc.setBreakpointsRequest({ source: { path: WATCH }, breakpoints: [{ line: 15 }, { line: 9 }] });
        });
        assert.equal(stop.body.reason, 'breakpoint');
        // data(b) as the Variables view offers it: Globals, data, b.
        const scopes = await dc.scopesRequest({ frameId: 0 });
        const globals = await dc.variablesRequest({ variablesReference: scopes.body.scopes[1].variablesReference });
        const data = globals.body.variables.find((v) => v.name === 'data');
        await dc.variablesRequest({ variablesReference: data.variablesReference });
        const info = await dc.dataBreakpointInfoRequest({ variablesReference: data.variablesReference, name: 'b' });
        assert.deepEqual(info.body.accessTypes, ['read', 'write', 'readWrite']);
        const set = await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId, accessType: 'write' }] });
        assert.equal(set.body.breakpoints[0].verified, true);
        const hit = await resume((a) => dc.continueRequest(a));
        assert.equal(hit.body.reason, 'data breakpoint');
        assert.deepEqual(hit.body.hitBreakpointIds, [set.body.breakpoints[0].id]);
        assert.equal(hit.body.text, '::data(b): 2 -> 5');
        const frames = await top();
        assert.equal(`${frames[0].name}@${frames[0].line}`, 'setit data b 5@6');
        await dc.setDataBreakpointsRequest({ breakpoints: [] });

        // total's local sum, from its first line.
        const atTotal = await resume((a) => dc.continueRequest(a));
        assert.equal(atTotal.body.reason, 'breakpoint');
        const l = await locals(0);
        const sumInfo = await dc.dataBreakpointInfoRequest({ variablesReference: l.ref, name: 'sum' });
        await dc.setBreakpointsRequest({ source: { path: WATCH }, breakpoints: [] });
        const set2 = await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: sumInfo.body.dataId }] });
        assert.equal(set2.body.breakpoints[0].verified, true);
        const texts = [];
        for (let k = 0; k < 4; k++) texts.push((await resume((a) => dc.continueRequest(a))).body.text);
        assert.deepEqual(texts, ['sum: <unset> -> 0', 'sum: 0 -> 1', 'sum: 1 -> 3', 'sum: 3 -> 6']);
        const removed = dc.waitForEvent('breakpoint');
        const gone = await resume((a) => dc.continueRequest(a));
        assert.equal(gone.body.reason, 'data breakpoint');
        assert.match(gone.body.text, /^sum: the procedure it was set in has returned/);
        assert.equal((await removed).body.reason, 'removed');
        assert.equal((await top())[0].line, 16);
        assert.equal(await runToEnd(), 0);
        assert.match(out.stdout, /t=6 data\(b\)=5/);
    });

    it('shows what the procedure stepped out of returned as "Return value" in Locals', async () => {
        await startWith(WATCH, () => dc.setBreakpointsRequest({ source: { path: WATCH }, breakpoints: [{ line: 6 }] }));
        const out = await resume((a) => dc.stepOutRequest(a));
        assert.equal(out.body.reason, 'step');
        assert.equal((await top())[0].line, 16);
        const l = await locals(0);
        assert.equal(l.vars['Return value'].value, '5');
        // The next stop shows it no more.
        await resume((a) => dc.nextRequest(a));
        assert.equal((await top())[0].line, 17);
        assert.equal((await locals(0)).vars['Return value'], undefined);
        await dc.setBreakpointsRequest({ source: { path: WATCH }, breakpoints: [] });
        assert.equal(await runToEnd(), 0);
    });

    it('refuses a filter it does not have, keeping the ones it had, and exceptionInfo at other stops', async () => {
        const { stop } = await startWith(ERRORS, async () => {
            await assert.rejects(dc.setExceptionBreakpointsRequest({ filters: ['uncaught', 'everything'] }),
                /no exception filter "everything"/);
            await dc.setBreakpointsRequest({ source: { path: ERRORS }, breakpoints: [{ line: 19 }] });
        });
        assert.equal(stop.body.reason, 'breakpoint');
        await assert.rejects(dc.exceptionInfoRequest({ threadId: 1 }), /did not stop at an error/);
        await dc.setBreakpointsRequest({ source: { path: ERRORS }, breakpoints: [] });
        const error = await resume((a) => dc.continueRequest(a));
        assert.equal(error.body.reason, 'exception');
        assert.equal(await runToEnd(), 255);
    });
});
