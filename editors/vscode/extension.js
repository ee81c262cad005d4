// Starts lumodap for debug sessions of type tcl-lumo, from the path the
// setting tcl-lumo.adapterPath gives (default: lumodap in PATH).
'use strict';
const vscode = require('vscode');

function activate(context) {
    context.subscriptions.push(vscode.debug.registerDebugAdapterDescriptorFactory('tcl-lumo', {
        createDebugAdapterDescriptor() {
            const program = vscode.workspace.getConfiguration('tcl-lumo').get('adapterPath') || 'lumodap';
            return new vscode.DebugAdapterExecutable(program, ['--stdio']);
        },
    }));
}

function deactivate() {}

module.exports = { activate, deactivate };
