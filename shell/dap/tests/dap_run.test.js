// Running scripts to their end: exit codes, launch attributes, streamed
// output, the uncaught-error report, pause, disconnect and clean-up.
'use strict';
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { fixture, tempDir, startClient, collectOutput, launch, alive, sleep } = require('./support');

describe('lumodap runs a script', () => {
    let dc, tmp;
    beforeEach(async () => {
        tmp = tempDir();
        dc = await startClient(tmp);
    });
    afterEach(async () => {
        if (dc) await dc.stop();
        fs.rmSync(tmp, { recursive: true, force: true });
    });

    // Exit status, arguments, environment and working directory as given.
    const cases = [
        { name: 'status 0', args: ['0'], env: {}, exit: 0 },
        { name: 'status 3 with an env variable', args: ['3', 'two words'], env: { LUMO_DAP_TEST: 'yes' }, exit: 3 },
        { name: 'env null removes a variable', args: ['0'], env: { HOME: null }, exit: 0 },
    ];
    for (const c of cases) {
        it(`runs to the end: ${c.name}`, async () => {
            const out = collectOutput(dc);
            const exited = dc.waitForEvent('exited');
            const terminated = dc.waitForEvent('terminated');
            await launch(dc, { program: fixture('hello.tcl'), args: c.args, env: c.env, cwd: tmp });
            const e = await exited;
            await terminated;
            assert.equal(e.body.exitCode, c.exit);
            assert.match(out.stdout, /hello from lumocon\n/);
            assert.ok(out.stdout.includes(`argv=${c.args.length > 1 ? c.args[0] + ' {two words}' : c.args[0]}\n`), out.stdout);
            assert.ok(out.stdout.includes(`LUMO_DAP_TEST=${c.env.LUMO_DAP_TEST || '(unset)'}\n`));
            assert.ok(out.stdout.includes(`HOME_SET=${c.env.HOME === null ? 0 : 1}\n`));
            assert.ok(out.stdout.includes(`pwd=${fs.realpathSync(tmp)}\n`), out.stdout);
            assert.equal(out.stderr, 'to stderr\n');
            assert.deepEqual(fs.readdirSync(tmp), []);
        });
    }

    it('streams output while the script runs, not at its end', async () => {
        const flag = path.join(tmp, 'release');
        let released = false;
        const firstLine = new Promise((resolve) => {
            dc.on('output', (e) => {
                if (e.body.category === 'stdout' && e.body.output.includes('waiting for')) resolve();
            });
        });
        const exited = dc.waitForEvent('exited');
        await launch(dc, { program: fixture('streaming.tcl'), args: [flag] });
        await firstLine;
        // The script is still running: it ends only once the flag exists.
        const early = await Promise.race([exited.then(() => 'exited'), sleep(300).then(() => 'running')]);
        assert.equal(early, 'running');
        fs.writeFileSync(flag, '');
        released = true;
        const e = await exited;
        assert.ok(released);
        assert.equal(e.body.exitCode, 0);
    });

    it('reports an uncaught error with its message, line, error code and location', async () => {
        const out = collectOutput(dc);
        const exited = dc.waitForEvent('exited');
        // No exception filter: the error ends the script with its report.
        await launch(dc, { program: fixture('failing.tcl') }, [], { filters: [] });
        const e = await exited;
        assert.equal(e.body.exitCode, 255);
        assert.match(out.stdout, /^checking\n$/);
        const report = out.events.find((o) => o.category === 'stderr' && o.output.startsWith('Error:'));
        assert.ok(report, JSON.stringify(out.events));
        assert.match(report.output, /^Error: value 3 is too big\n/);
        assert.ok(report.output.includes('return -code error -errorcode {LUMO TOOBIG 3} "value $value is too big"'));
        assert.match(report.output, /Error code: LUMO TOOBIG 3\n/);
        assert.match(report.output, / in ::check\n/);
        assert.equal(report.source.path, fixture('failing.tcl'));
        assert.equal(report.line, 4);
    });

    it('pauses a long loop and continues it', async () => {
        const process = dc.waitForEvent('process');
        await launch(dc, { program: fixture('loop.tcl') });
        await process;
        await sleep(200);
        const stopped = dc.waitForEvent('stopped');
        await dc.pauseRequest({ threadId: 1 });
        const s = await stopped;
        assert.equal(s.body.reason, 'pause');
        const trace = await dc.stackTraceRequest({ threadId: 1 });
        const top = trace.body.stackFrames[0];
        assert.equal(top.source.path, fixture('loop.tcl'));
        assert.ok(top.line >= 3 && top.line <= 5, `line ${top.line}`);
        const terminated = dc.waitForEvent('terminated');
        await dc.terminateRequest();
        await terminated;
    });

    it('stops on entry; disconnect then leaves no shell and no project file', async () => {
        const processEvent = dc.waitForEvent('process');
        const stopped = dc.waitForEvent('stopped');
        await launch(dc, { program: fixture('hello.tcl'), args: ['0'], stopOnEntry: true });
        const pid = (await processEvent).body.systemProcessId;
        const s = await stopped;
        assert.equal(s.body.reason, 'entry');
        const trace = await dc.stackTraceRequest({ threadId: 1 });
        assert.equal(trace.body.stackFrames[0].line, 3);
        assert.ok(alive(pid));
        // The shell has read the project file by its first stop: it is gone.
        assert.deepEqual(fs.readdirSync(tmp), []);
        await dc.disconnectRequest({});
        dc.stopAdapter();
        dc = null;
        for (let i = 0; i < 100 && alive(pid); ++i) await sleep(20);
        assert.ok(!alive(pid), 'the shell is gone');
        assert.deepEqual(fs.readdirSync(tmp), []);
    });

    it('refuses launches it cannot carry out, and stays usable', async () => {
        await dc.initializeRequest();
        const bad = [
            [{}, /needs "program"/],
            [{ program: fixture('absent.tcl') }, /does not exist/],
            [{ program: fixture('hello.tcl'), shell: 'bash' }, /"shell" must be/],
            [{ program: fixture('hello.tcl'), cwd: '/nonexistent/dir' }, /is not a directory/],
            [{ program: fixture('hello.tcl'), args: 'x' }, /array of strings/],
            [{ program: fixture('hello.tcl'), env: { 'A B': 'x' } }, /invalid variable name/],
            [{ program: fixture('hello.tcl'), sources: [fixture('absent.tcl')] }, /source .* does not exist/],
        ];
        for (const [args, message] of bad) {
            await assert.rejects(dc.launchRequest(args), message);
        }
        const threads = await dc.threadsRequest();
        assert.equal(threads.body.threads.length, 1);
    });
});
