// Shared pieces of the lumodap tests: where things are, and a DebugClient
// (the editors' own DAP client) started on a fresh lumodap.
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const cp = require('node:child_process');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const LUMODAP = process.env.LUMODAP ||
    path.join(process.env.LUMO_BIN_DIR || path.join(__dirname, '../../../build/bin'), 'lumodap');
const FIXTURES = path.join(__dirname, 'fixtures');
// The machine is shared: generous waits, never a hang (the runner's own
// timeout ends a test that stalls).
const TIMEOUT = 30000;

function fixture(name) {
    return path.join(FIXTURES, name);
}

// A private temporary directory, also the adapter's TMPDIR (so that a project
// file left behind would show there).
function tempDir() {
    return fs.mkdtempSync(path.join(os.tmpdir(), 'lumodap-test-'));
}

// Starts lumodap on standard input and output with its TMPDIR in tmp.
async function startClient(tmp) {
    const env = Object.assign({}, process.env, { TMPDIR: tmp });
    const dc = new DebugClient(LUMODAP, '--stdio', 'tcl-lumo', { env }, true);
    dc.defaultTimeout = TIMEOUT;
    await dc.start();
    return dc;
}

// Collects the output events' text per category from now on.
function collectOutput(dc) {
    const seen = { stdout: '', stderr: '', events: [] };
    dc.on('output', (e) => {
        const c = e.body.category || 'console';
        seen[c] = (seen[c] || '') + e.body.output;
        seen.events.push(e.body);
    });
    return seen;
}

// initialize, launch and configurationDone, breakpoints (and, when given,
// the exception filters) set in between. Resolves with the launch response.
async function launch(dc, args, breakpoints = [], exceptions = null) {
    const initialized = dc.waitForEvent('initialized');
    await dc.initializeRequest();
    const launched = dc.launchRequest(args);
    await initialized;
    for (const b of breakpoints) await dc.setBreakpointsRequest(b);
    if (exceptions) await dc.setExceptionBreakpointsRequest(exceptions);
    await dc.configurationDoneRequest();
    return launched;
}

// Whether a process is still there (a zombie child of another process counts
// as gone: lumodap reaps its shell).
function alive(pid) {
    try {
        process.kill(pid, 0);
    } catch (e) {
        return false;
    }
    try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return !/^\d+ \(.*\) Z /.test(stat);
    } catch (e) {
        return false;
    }
}

// A client that writes raw bytes and reads framed messages.
class RawClient {
    constructor(args = ['--stdio'], env = process.env) {
        this.proc = cp.spawn(LUMODAP, args, { stdio: ['pipe', 'pipe', 'inherit'], env });
        this.buffer = Buffer.alloc(0);
        this.messages = [];
        this.waiters = [];
        this.proc.stdout.on('data', (d) => {
            this.buffer = Buffer.concat([this.buffer, d]);
            for (;;) {
                const end = this.buffer.indexOf('\r\n\r\n');
                if (end < 0) break;
                const m = /Content-Length: (\d+)/.exec(this.buffer.slice(0, end).toString());
                const length = Number(m[1]);
                if (this.buffer.length < end + 4 + length) break;
                this.messages.push(JSON.parse(this.buffer.slice(end + 4, end + 4 + length).toString()));
                this.buffer = this.buffer.slice(end + 4 + length);
            }
            this.wake();
        });
        this.exited = new Promise((resolve) => this.proc.on('exit', (code) => resolve(code)));
    }
    wake() {
        for (const w of this.waiters.splice(0)) w();
    }
    write(text) {
        this.proc.stdin.write(text);
    }
    request(seq, command, args) {
        const body = JSON.stringify({ seq, type: 'request', command, arguments: args });
        this.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    }
    // The next message matching pred (messages before it are dropped).
    async next(pred = () => true) {
        const deadline = Date.now() + TIMEOUT;
        for (;;) {
            const i = this.messages.findIndex(pred);
            if (i >= 0) return this.messages.splice(0, i + 1).pop();
            if (Date.now() > deadline) throw new Error('no such message');
            await new Promise((resolve) => {
                this.waiters.push(resolve);
                setTimeout(resolve, 200);
            });
        }
    }
    async response() {
        return this.next((m) => m.type === 'response');
    }
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

module.exports = { LUMODAP, FIXTURES, TIMEOUT, RawClient, fixture, tempDir, startClient, collectOutput, launch, alive, sleep };
