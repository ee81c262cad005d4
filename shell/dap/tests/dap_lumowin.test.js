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
});
