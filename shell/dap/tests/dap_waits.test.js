// lumodap waiting for the stopped shell's reply: the shell's output keeps
// flowing meanwhile, and a signal, the client's going away or a reply that
// takes too long ends the wait and the session, leaving nothing behind.
'use strict';
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { RawClient, fixture, tempDir, startClient, collectOutput, launch, alive, sleep } = require('./support');

// The shell stops at the first command of hello.tcl.
const STOPPED_AT_ENTRY = { program: fixture('hello.tcl'), args: ['0'], stopOnEntry: true };

// A raw client on a fresh lumodap, launched and stopped at the entry.
// Resolves with the client and the shell's process id.
async function rawStopped(tmp, args = ['--stdio']) {
    const c = new RawClient(args, Object.assign({}, process.env, { TMPDIR: tmp }));
    c.request(1, 'initialize', { adapterID: 'tcl-lumo' });
    await c.response();
    c.request(2, 'launch', STOPPED_AT_ENTRY);
    await c.next((m) => m.type === 'event' && m.event === 'initialized');
    c.request(3, 'configurationDone', {});
    const process_ = await c.next((m) => m.type === 'event' && m.event === 'process');
    await c.next((m) => m.type === 'event' && m.event === 'stopped');
    return { c, shell: process_.body.systemProcessId };
}

// Resolves true when the process is gone within ms.
async function goneWithin(pid, ms) {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (!alive(pid)) return true;
    return !alive(pid);
}

describe('lumodap waiting for the shell', () => {
    let tmp, dc;
    afterEach(async () => {
        if (dc) await dc.stop();
        dc = null;
        fs.rmSync(tmp, { recursive: true, force: true });
    });

    it('serves a debug-console evaluation that writes far more than a pipe holds', async () => {
        tmp = tempDir();
        dc = await startClient(tmp);
        const out = collectOutput(dc);
        const stopped = dc.waitForEvent('stopped');
        await launch(dc, STOPPED_AT_ENTRY);
        await stopped;
        const size = 200 * 1024;
        const r = await dc.evaluateRequest({
            expression: `puts -nonewline [string repeat x ${size}]; puts stderr [string repeat y ${size}]; flush stdout; string length ok`,
            frameId: 0, context: 'repl',
        });
        assert.equal(r.body.result, '2');
        // Both streams arrive whole, before the end of the script.
        const exited = dc.waitForEvent('exited');
        await dc.continueRequest({ threadId: 1 });
        assert.equal((await exited).body.exitCode, 0);
        // One run of exactly `size` x's (the fixture's other lines print the
        // working directory, which may hold an x of its own).
        assert.ok((out.stdout.match(/x+/g) || []).includes('x'.repeat(size)));
        assert.ok(out.stderr.includes('y'.repeat(size) + '\n'));
        assert.deepEqual(fs.readdirSync(tmp), []);
    });

    // While the shell is busy evaluating, lumodap ends on each of these.
    const enders = [
        { name: 'SIGTERM', end: (c) => c.proc.kill('SIGTERM') },
        { name: 'SIGINT', end: (c) => c.proc.kill('SIGINT') },
        { name: 'closing its input', end: (c) => c.proc.stdin.end() },
    ];
    for (const e of enders) {
        it(`ends during a wait on ${e.name}, with the shell and no file left`, async () => {
            tmp = tempDir();
            const { c, shell } = await rawStopped(tmp);
            c.request(4, 'evaluate', { expression: 'after 60000', frameId: 0, context: 'repl' });
            await sleep(300); // the shell is in the evaluation now
            const t0 = Date.now();
            e.end(c);
            const code = await c.exited;
            assert.ok(Date.now() - t0 < 10000, 'lumodap took too long to end');
            assert.notEqual(code, null, 'lumodap ended by the signal itself, not by its handler');
            assert.ok(await goneWithin(shell, 5000), 'the shell still runs');
            assert.deepEqual(fs.readdirSync(tmp), []);
        });
    }

    it('ends the session when the shell does not answer within --reply-timeout', async () => {
        tmp = tempDir();
        const { c, shell } = await rawStopped(tmp, ['--stdio', '--reply-timeout', '1']);
        c.request(4, 'evaluate', { expression: 'after 60000', frameId: 0, context: 'repl' });
        const r = await c.next((m) => m.type === 'response' && m.request_seq === 4);
        assert.equal(r.success, false);
        assert.match(r.message, /did not answer within 1 s/);
        await c.next((m) => m.type === 'event' && m.event === 'terminated');
        assert.ok(await goneWithin(shell, 5000), 'the shell still runs');
        // The adapter itself serves on.
        c.request(5, 'threads', {});
        assert.equal((await c.next((m) => m.type === 'response' && m.request_seq === 5)).success, true);
        c.proc.stdin.end();
        assert.equal(await c.exited, 0);
        assert.deepEqual(fs.readdirSync(tmp), []);
    });

    it('refuses a bad --reply-timeout', () => {
        const r = require('node:child_process').spawnSync(require('./support').LUMODAP,
            ['--reply-timeout', '-3'], { encoding: 'utf8' });
        assert.equal(r.status, 2);
        assert.match(r.stderr, /--reply-timeout wants seconds/);
    });
});
