// The shell attribute: lumowin runs a Tk script (under a virtual X server)
// through the same adapter.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const { fixture, tempDir, startClient, collectOutput, launch } = require('./support');

// Xvfb on a display it picks itself; resolves with ":N".
function startXvfb() {
    return new Promise((resolve, reject) => {
        const server = cp.spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '640x480x24', '-nolisten', 'tcp'],
            { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
        let text = '';
        server.stdio[3].on('data', (d) => {
            text += d;
            if (text.includes('\n')) resolve({ server, display: `:${text.trim()}` });
        });
        server.on('error', reject);
        server.on('exit', () => reject(new Error('Xvfb ended')));
    });
}

describe('shell lumowin', () => {
    let x, tmp;
    before(async () => {
        x = await startXvfb();
        tmp = tempDir();
    });
    after(() => {
        x.server.kill();
        fs.rmSync(tmp, { recursive: true, force: true });
    });

    it('runs a Tk script in lumowin until its window is gone', async () => {
        const dc = await startClient(tmp);
        const out = collectOutput(dc);
        const exited = dc.waitForEvent('exited');
        await launch(dc, { program: fixture('window.tcl'), shell: 'lumowin', env: { DISPLAY: x.display } });
        assert.equal((await exited).body.exitCode, 0);
        assert.match(out.stdout, /pressed\ntk 8\.6/);
        await dc.stop();
    });

    it('stops at an uncaught error in an after callback, in the callback\'s frame', async () => {
        const dc = await startClient(tmp);
        const stopped = dc.waitForEvent('stopped');
        await launch(dc, { program: fixture('after_error.tcl'), shell: 'lumowin', env: { DISPLAY: x.display } });
        const s = await stopped;
        assert.equal(s.body.reason, 'exception');
        assert.equal(s.body.text, 'tick 2 failed');
        const trace = await dc.stackTraceRequest({ threadId: 1 });
        assert.equal(trace.body.stackFrames[0].name, 'tick 2');
        assert.equal(trace.body.stackFrames[0].line, 4);
        const r = await dc.evaluateRequest({ expression: 'set label', frameId: 0, context: 'repl' });
        assert.equal(r.body.result, 'tick 2');
        const exited = dc.waitForEvent('exited');
        await dc.continueRequest({ threadId: 1 });
        assert.equal((await exited).body.exitCode, 255);
        await dc.stop();
    });
});
