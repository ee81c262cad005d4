// The VS Code manifest under editors/vscode agrees with lumodap: its
// configurations launch, and every launch attribute it declares is one that
// lumodap reads and checks.
'use strict';
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { fixture, tempDir, startClient, collectOutput, launch } = require('./support');

const manifest = JSON.parse(fs.readFileSync(path.join(__dirname, '../../../editors/vscode/package.json'), 'utf8'));
const debuggerEntry = manifest.contributes.debuggers.find((d) => d.type === 'tcl-lumo');

// VS Code's variables and snippet placeholders, resolved as the editor would.
function resolve(value, vars) {
    if (typeof value === 'string') {
        return value.replace(/^\^"(.*)"$/, '$1').replace(/\\?\$\{(\d+:)?([^}]+)\}/g, (m, tab, name) =>
            tab ? name : (name in vars ? vars[name] : m));
    }
    if (Array.isArray(value)) return value.map((v) => resolve(v, vars));
    if (value && typeof value === 'object') {
        const out = {};
        for (const [k, v] of Object.entries(value)) out[k] = resolve(v, vars);
        return out;
    }
    return value;
}

describe('the VS Code manifest', () => {
    let dc, tmp;
    beforeEach(async () => {
        tmp = tempDir();
        dc = await startClient(tmp);
    });
    afterEach(async () => {
        await dc.stop();
        fs.rmSync(tmp, { recursive: true, force: true });
    });

    it('declares the debugger type with breakpoints for Tcl files', () => {
        assert.ok(debuggerEntry, 'a tcl-lumo debugger');
        assert.deepEqual(debuggerEntry.languages, ['tcl']);
        assert.ok(manifest.contributes.breakpoints.some((b) => b.language === 'tcl'));
        assert.deepEqual(debuggerEntry.configurationAttributes.launch.required, ['program']);
    });

    const configurations = [
        ['the initial configuration', () => debuggerEntry.initialConfigurations[0]],
        ['the launch.json snippet', () => debuggerEntry.configurationSnippets[0].body],
    ];
    for (const [name, config] of configurations) {
        it(`launches ${name}`, async () => {
            fs.writeFileSync(path.join(tmp, 'main.tcl'), 'puts "hello from lumocon"\n');
            const vars = { workspaceFolder: tmp, file: path.join(tmp, 'main.tcl') };
            const args = resolve(config(), vars);
            assert.equal(args.type, 'tcl-lumo');
            assert.equal(args.request, 'launch');
            const out = collectOutput(dc);
            const exited = dc.waitForEvent('exited');
            await launch(dc, args);
            assert.equal((await exited).body.exitCode, 0);
            assert.match(out.stdout, /hello from lumocon/);
        });
    }

    it('declares only attributes that lumodap reads and checks', async () => {
        await dc.initializeRequest();
        const properties = debuggerEntry.configurationAttributes.launch.properties;
        const wrong = { string: 42, array: 'x', object: 'x', boolean: 'yes' };
        for (const [name, schema] of Object.entries(properties)) {
            const args = { program: fixture('hello.tcl') };
            args[name] = wrong[schema.type];
            await assert.rejects(dc.launchRequest(args), new RegExp(`"${name}"`), name);
        }
    });
});
