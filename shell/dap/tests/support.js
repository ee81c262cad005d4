// Shared pieces of the lumodap tests: where things are, and a DebugClient
// (the editors' own DAP client) started on a fresh lumodap.
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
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

// initialize, launch and configurationDone, breakpoints set in between.
// Resolves with the launch response.
async function launch(dc, args, breakpoints = []) {
    const initialized = dc.waitForEvent('initialized');
    await dc.initializeRequest();
    const launched = dc.launchRequest(args);
    await initialized;
    for (const b of breakpoints) await dc.setBreakpointsRequest(b);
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

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

module.exports = { LUMODAP, FIXTURES, TIMEOUT, fixture, tempDir, startClient, collectOutput, launch, alive, sleep };
