// Who may drive lumodap as a server: only a client of its own user, on
// loopback TCP (--port) and on a Unix socket (--socket, made 0600). Another
// user's connection is refused (run as nobody, so only when the tests run as
// root) and the adapter goes on waiting for its own user's client.
'use strict';
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const { LUMODAP, TIMEOUT, fixture, tempDir, launch, sleep } = require('./support');

const asRoot = process.getuid() === 0 && fs.existsSync('/usr/bin/setpriv');
const NOT_ROOT = 'connecting as another user needs root (and setpriv): skipped';

// Starts lumodap with args; resolves with the process and where it listens.
function startServer(args) {
    const proc = cp.spawn(LUMODAP, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    proc.stderrText = '';
    proc.exitCode_ = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
    const where = new Promise((resolve, reject) => {
        proc.stderr.on('data', (d) => {
            proc.stderrText += d;
            const m = /listening on (\S+)/.exec(proc.stderrText);
            if (m) resolve(m[1]);
        });
        proc.on('exit', () => reject(new Error(`lumodap ended: ${proc.stderrText}`)));
    });
    return { proc, where };
}

// As nobody: connects (to a port or a socket path), sends an initialize
// request and reports what came back before the connection closed.
function connectAsNobody(target) {
    const script = `
        const net = require('node:net');
        const t = process.argv[1];
        const s = /^\\d+$/.test(t) ? net.createConnection(Number(t), '127.0.0.1') : net.createConnection(t);
        let got = '';
        const body = JSON.stringify({ seq: 1, type: 'request', command: 'initialize', arguments: {} });
        s.on('connect', () => s.write('Content-Length: ' + body.length + '\\r\\n\\r\\n' + body));
        s.on('data', (d) => { got += d; });
        s.on('error', (e) => { console.log(JSON.stringify({ error: e.code, got })); process.exit(0); });
        s.on('close', () => { console.log(JSON.stringify({ got })); process.exit(0); });
        setTimeout(() => { console.log(JSON.stringify({ timeout: true, got })); process.exit(0); }, 10000);
    `;
    const r = cp.spawnSync('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups',
        process.execPath, '-e', script, String(target)], { encoding: 'utf8', timeout: TIMEOUT });
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
}

// A DAP client on a connected socket runs hello.tcl to its end.
async function runHello(socket) {
    const dc = new DebugClient('unused', 'unused', 'tcl-lumo');
    dc.defaultTimeout = TIMEOUT;
    dc.connect(socket, socket);
    const out = [];
    dc.on('output', (e) => out.push(e.body.output));
    const exited = dc.waitForEvent('exited');
    await launch(dc, { program: fixture('hello.tcl'), args: ['4'] });
    assert.equal((await exited).body.exitCode, 4);
    assert.ok(out.join('').includes('hello from lumocon\n'));
    await dc.disconnectRequest({});
    socket.destroy();
}

function connected(socket) {
    return new Promise((resolve, reject) => {
        socket.on('connect', () => resolve(socket));
        socket.on('error', reject);
    });
}

describe('lumodap as a server', () => {
    let server, tmp;
    afterEach(() => {
        if (server && server.proc.exitCode === null) server.proc.kill('SIGKILL');
        server = null;
        if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
        tmp = null;
    });

    it('--socket serves a DAP client of its own user on a 0600 socket, removed at the end', async () => {
        tmp = tempDir();
        const socketPath = path.join(tmp, 'dap.sock');
        server = startServer(['--socket', socketPath]);
        assert.equal(await server.where, socketPath);
        const st = fs.statSync(socketPath);
        assert.ok(st.isSocket());
        assert.equal(st.mode & 0o777, 0o600);
        await runHello(await connected(net.createConnection(socketPath)));
        assert.equal(await server.proc.exitCode_, 0);
        assert.ok(!fs.existsSync(socketPath), 'the socket file is removed');
    });

    it('--socket refuses a path that is not its own socket', async () => {
        tmp = tempDir();
        const file = path.join(tmp, 'plain');
        fs.writeFileSync(file, 'keep');
        const r = cp.spawnSync(LUMODAP, ['--socket', file], { encoding: 'utf8' });
        assert.equal(r.status, 1);
        assert.match(r.stderr, /exists and is not a socket of this user/);
        assert.equal(fs.readFileSync(file, 'utf8'), 'keep');
    });

    it('--port refuses a client of another user and serves its own', { skip: !asRoot && NOT_ROOT }, async () => {
        server = startServer(['--port', '0']);
        const port = Number((await server.where).split(':')[1]);
        const intruder = connectAsNobody(port);
        // Closed unanswered (reset, as its request goes unread, or closed).
        assert.equal(intruder.got, '', 'the other user got an answer');
        assert.ok(intruder.error === undefined || intruder.error === 'ECONNRESET', intruder.error);
        assert.ok(!intruder.timeout, 'the other user\'s connection was left open');
        for (let i = 0; i < 100 && !/refused/.test(server.proc.stderrText); ++i) await sleep(50);
        assert.match(server.proc.stderrText, /refused a connection from user 65534/);
        await runHello(await connected(net.createConnection(port, '127.0.0.1')));
        assert.equal(await server.proc.exitCode_, 0);
    });

    it('--socket refuses a client of another user and serves its own', { skip: !asRoot && NOT_ROOT }, async () => {
        tmp = tempDir();
        fs.chmodSync(tmp, 0o755); // the directory is no obstacle: the socket's mode is
        const socketPath = path.join(tmp, 'dap.sock');
        server = startServer(['--socket', socketPath]);
        await server.where;
        const intruder = connectAsNobody(socketPath);
        assert.equal(intruder.error, 'EACCES');
        await runHello(await connected(net.createConnection(socketPath)));
        assert.equal(await server.proc.exitCode_, 0);
    });
});
