// The debugger of `qorhost run --debug 0 --debug-wait` on the demo, driven by the protocol's own
// test client: a breakpoint in the entry script, stepping into a required module and out of it,
// its locals, evaluate in the paused frame, the module's text from the code pack, then the game
// runs to its own end.
// Usage: node dap_client_test.js QORHOST DEMO_APP DEMO_SOURCE
'use strict';
const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const [qorhost, app, source] = process.argv.slice(2);
const kWait = 60000;  // ms: bound on each step of the test

// Resolves with the port the host logs once it listens.
function listeningPort(child) {
    return new Promise((resolve, reject) => {
        let seen = '';
        const timer = setTimeout(() => reject(new Error('qorhost did not say where the debugger listens:\n' + seen)), kWait);
        const look = (chunk) => {
            seen += chunk.toString();
            const m = /debugger: listening on 127\.0\.0\.1:(\d+)/.exec(seen);
            if (m) {
                clearTimeout(timer);
                resolve(Number(m[1]));
            }
        };
        child.stdout.on('data', look);
        child.stderr.on('data', look);
        child.on('exit', (code) => reject(new Error(`qorhost ended (${code}) before it listened:\n${seen}`)));
    });
}

async function top(dc) {
    const trace = await dc.stackTraceRequest({ threadId: 1 });
    return trace.body.stackFrames[0];
}

async function locals(dc, frameId) {
    const scopes = await dc.scopesRequest({ frameId });
    const vars = await dc.variablesRequest({ variablesReference: scopes.body.scopes[0].variablesReference });
    return Object.fromEntries(vars.body.variables.map((v) => [v.name, v]));
}

async function main() {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qor-dap-'));
    const child = cp.spawn(qorhost, ['run', '--app', app, '--data', path.join(tmp, 'data'), '--frames', '5000',
        '--fixed-dt', '0.033', '--debug', '0', '--debug-wait'],
        { env: { ...process.env, QOR_DEMO_FIGHT: '0', QOR_UPDATE_SERVER: '' }, stdio: ['ignore', 'pipe', 'pipe'] });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    let dc;
    try {
        const port = await listeningPort(child);
        dc = new DebugClient('node', 'unused', 'lua');
        dc.defaultTimeout = kWait;
        await dc.start(port);
        const init = await dc.initializeRequest({ adapterID: 'qorhost', linesStartAt1: true, columnsStartAt1: true });
        assert.ok(init.body.supportsConditionalBreakpoints);
        await dc.attachRequest({});
        const entryPath = path.join(source, 'lua', 'Entry', 'lua_entry.lua');
        const set = await dc.setBreakpointsRequest({ source: { path: entryPath }, breakpoints: [{ line: 33 }] });
        assert.strictEqual(set.body.breakpoints[0].verified, true);
        await dc.setExceptionBreakpointsRequest({ filters: [] });
        const stopped = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        assert.strictEqual((await stopped).body.reason, 'breakpoint');

        const threads = await dc.threadsRequest();
        assert.strictEqual(threads.body.threads[0].id, 1);
        let frame = await top(dc);
        assert.strictEqual(frame.line, 33);
        assert.strictEqual(frame.source.name, 'Lua/Entry/lua_entry');
        const text = await dc.sourceRequest({ sourceReference: frame.source.sourceReference });
        assert.strictEqual(text.body.content, fs.readFileSync(entryPath, 'utf8'));

        // Into game.hello, which the entry required: its locals and an expression in its frame.
        let next = dc.waitForEvent('stopped');
        await dc.stepInRequest({ threadId: 1 });
        assert.strictEqual((await next).body.reason, 'step');
        frame = await top(dc);
        assert.strictEqual(frame.source.name, 'game.hello');
        assert.strictEqual(frame.line, 5);
        assert.strictEqual((await locals(dc, frame.id)).who.value, '"the demo"');
        const upper = await dc.evaluateRequest({ expression: 'who:upper()', frameId: frame.id, context: 'watch' });
        assert.strictEqual(upper.body.result, '"THE DEMO"');

        // Out again, past the log call, then over one line.
        next = dc.waitForEvent('stopped');
        await dc.stepOutRequest({ threadId: 1 });
        await next;
        frame = await top(dc);
        assert.strictEqual(frame.source.name, 'Lua/Entry/lua_entry');
        assert.strictEqual(frame.line, 34);
        next = dc.waitForEvent('stopped');
        await dc.nextRequest({ threadId: 1 });
        await next;
        frame = await top(dc);
        assert.strictEqual(frame.line, 35);
        const big = await dc.evaluateRequest({ expression: 'version.bigVersion', frameId: frame.id });
        assert.strictEqual(big.body.type, 'number');

        await dc.setBreakpointsRequest({ source: { path: entryPath }, breakpoints: [] });
        await dc.continueRequest({ threadId: 1 });
        await dc.stop();  // disconnects; the game runs on to its own end
        dc = undefined;
        const timer = setTimeout(() => child.kill('SIGKILL'), kWait);
        const code = await exited;
        clearTimeout(timer);
        assert.strictEqual(code, 0, 'the game ends as without a debugger');
    } finally {
        if (dc) await dc.stop().catch(() => {});
        if (child.exitCode === null) child.kill('SIGKILL');
        fs.rmSync(tmp, { recursive: true, force: true });
    }
}

main().then(() => console.log('dap client test: passed'), (e) => {
    console.error('dap client test: FAILED:', e.stack || e);
    process.exit(1);
});
