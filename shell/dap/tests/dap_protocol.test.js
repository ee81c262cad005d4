// The adapter's side of the protocol itself: malformed input and requests out
// of order are answered with error responses, and the adapter keeps serving;
// --port serves a client over TCP.
'use strict';
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const { LUMODAP, TIMEOUT, RawClient, fixture, tempDir, startClient, launch } = require('./support');

describe('malformed input', () => {
    let c;
    beforeEach(() => {
        c = new RawClient();
    });
    afterEach(async () => {
        c.proc.stdin.end();
        assert.equal(await c.exited, 0);
    });

    // Each fault gets an error response; the next good request still works.
    const frame = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    const faults = [
        ['a body that is not JSON', frame('{"seq": 1'), /not valid JSON/],
        ['a header block without Content-Length', 'Content-Type: x\r\n\r\n', /without a Content-Length/],
        ['a non-numeric Content-Length', 'Content-Length: ten\r\n\r\n', /bad Content-Length/],
        ['JSON that is not an object', frame('[1,2,3]'), /not a request/],
        ['an event instead of a request', frame('{"type":"event"}'), /not a request/],
        ['a request without seq', frame('{"type":"request","command":"threads"}'), /integer "seq"/],
        ['a request without command', frame('{"type":"request","seq":5}'), /"command" string/],
        ['arguments that are not an object',
            frame('{"type":"request","seq":6,"command":"launch","arguments":[1,2]}'), /must be an object/],
        ['an unknown command', frame('{"type":"request","seq":7,"command":"fly"}'), /unrecognised request "fly"/],
        ['a huge Content-Length', 'Content-Length: 99999999999\r\n\r\n', /too large/],
        ['a field of the wrong type',
            frame('{"type":"request","seq":8,"command":"initialize","arguments":{}}') +
            frame('{"type":"request","seq":9,"command":"setBreakpoints","arguments":{"source":{"path":[]}}}'),
            /invalid arguments/],
    ];
    for (const [name, bytes, message] of faults) {
        it(`answers ${name} with an error response and goes on`, async () => {
            c.write(bytes);
            const r = await c.next((m) => m.type === 'response' && !m.success);
            assert.equal(r.success, false);
            assert.match(r.message, message);
            if (name === 'a huge Content-Length') return;  // the rest of the stream is the body
            c.request(100, 'threads', {});
            const ok = await c.response();
            assert.equal(ok.request_seq, 100);
            assert.equal(ok.success, true);
        });
    }

    it('takes a message split into single bytes, and several in one write', async () => {
        const one = JSON.stringify({ seq: 1, type: 'request', command: 'initialize', arguments: {} });
        const framed = `Content-Length: ${one.length}\r\n\r\n${one}`;
        for (const ch of framed) c.write(ch);
        const r = await c.response();
        assert.equal(r.success, true);
        assert.equal(r.command, 'initialize');
        const two = JSON.stringify({ seq: 2, type: 'request', command: 'threads' });
        const three = JSON.stringify({ seq: 3, type: 'request', command: 'loadedSources' });
        c.write(`Content-Length: ${two.length}\r\n\r\n${two}Content-Length: ${three.length}\r\n\r\n${three}`);
        assert.equal((await c.response()).request_seq, 2);
        assert.equal((await c.response()).request_seq, 3);
    });
});

describe('--trace', () => {
    it('writes every message in and out, one a line', async () => {
        const tmp = tempDir();
        const trace = `${tmp}/trace.log`;
        const c = new RawClient(['--trace', trace]);
        c.request(1, 'initialize', { adapterID: 'tcl-lumo' });
        await c.response();
        c.write('Content-Length: 3\r\n\r\n{x}');
        await c.response();
        c.request(2, 'disconnect', {});
        await c.next((m) => m.type === 'response' && m.command === 'disconnect');
        assert.equal(await c.exited, 0);
        const lines = fs.readFileSync(trace, 'utf8').split('\n').filter((l) => l);
        const shape = lines.map((l) => {
            const [direction, text] = [l.slice(0, 3), l.slice(3)];
            if (text === '{x}') return `${direction}{x}`;
            const m = JSON.parse(text);
            return `${direction}${m.type} ${m.type === "event" ? m.event : m.command}`;
        });
        assert.deepEqual(shape, ['-> request initialize', '<- response initialize',
            '-> {x}', '<- response ', '-> request disconnect', '<- response disconnect']);
        fs.rmSync(tmp, { recursive: true, force: true });
    });
});

describe('requests out of order', () => {
    let dc, tmp;
    beforeEach(async () => {
        tmp = tempDir();
        dc = await startClient(tmp);
    });
    afterEach(async () => {
        await dc.stop();
        fs.rmSync(tmp, { recursive: true, force: true });
    });

    it('refuses requests before initialize and requests that need a stopped script', async () => {
        await assert.rejects(dc.launchRequest({ program: fixture('hello.tcl') }), /initialize first/);
        await assert.rejects(dc.configurationDoneRequest(), /initialize first/);
        await dc.initializeRequest();
        await assert.rejects(dc.initializeRequest(), /already/);
        for (const [name, send] of [
            ['stackTrace', () => dc.stackTraceRequest({ threadId: 1 })],
            ['continue', () => dc.continueRequest({ threadId: 1 })],
            ['scopes', () => dc.scopesRequest({ frameId: 0 })],
            ['variables', () => dc.variablesRequest({ variablesReference: 1 })],
            ['evaluate', () => dc.evaluateRequest({ expression: 'set x', context: 'repl' })],
            ['pause', () => dc.pauseRequest({ threadId: 1 })],
            ['terminate', () => dc.terminateRequest()],
        ]) {
            await assert.rejects(send(), /no script|not running|is not stopped|no script is running/, name);
        }
        await assert.rejects(dc.attachRequest({}), /cannot attach/);
    });

    it('refuses a second launch and stepping while the script runs', async () => {
        const processEvent = dc.waitForEvent('process');
        await launch(dc, { program: fixture('loop.tcl') });
        await processEvent;
        await assert.rejects(dc.launchRequest({ program: fixture('loop.tcl') }), /already launched/);
        await assert.rejects(dc.continueRequest({ threadId: 1 }), /running/);
        await assert.rejects(dc.stackTraceRequest({ threadId: 1 }), /running/);
        await assert.rejects(dc.configurationDoneRequest(), /already/);
        const terminated = dc.waitForEvent('terminated');
        await dc.terminateRequest();
        await terminated;
        await assert.rejects(dc.continueRequest({ threadId: 1 }), /no script/);
    });
});

describe('--port', () => {
    it('serves one client over TCP', async () => {
        const proc = cp.spawn(LUMODAP, ['--port', '0'], { stdio: ['ignore', 'ignore', 'pipe'] });
        const port = await new Promise((resolve, reject) => {
            let text = '';
            proc.stderr.on('data', (d) => {
                text += d;
                const m = /listening on 127\.0\.0\.1:(\d+)/.exec(text);
                if (m) resolve(Number(m[1]));
            });
            proc.on('exit', () => reject(new Error(`lumodap ended: ${text}`)));
        });
        const exitCode = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
        const dc = new DebugClient('unused', 'unused', 'tcl-lumo');
        dc.defaultTimeout = TIMEOUT;
        await dc.start(port);
        const out = [];
        dc.on('output', (e) => out.push(e.body.output));
        const exited = dc.waitForEvent('exited');
        await launch(dc, { program: fixture('hello.tcl'), args: ['5'] });
        assert.equal((await exited).body.exitCode, 5);
        assert.ok(out.join('').includes('hello from lumocon\n'));
        await dc.disconnectRequest({});
        dc.stopAdapter();
        assert.equal(await exitCode, 0);
    });

    it('refuses a bad port number', () => {
        const r = cp.spawnSync(LUMODAP, ['--port', 'x'], { encoding: 'utf8' });
        assert.equal(r.status, 2);
        assert.match(r.stderr, /--port wants a number/);
    });
});
