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
                child.stdout.off('data', look);
                child.stderr.off('data', look);
                child.stdout.resume();  // the rest of the log is read and dropped
                child.stderr.resume();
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

// Starts the demo under the debugger, held until configurationDone; gives the client and the
// host's end.
async function startDemo(tmp, env) {
    const child = cp.spawn(qorhost, ['run', '--app', app, '--data', path.join(tmp, 'data'), '--frames', '5000',
        '--fixed-dt', '0.033', '--debug', '0', '--debug-wait'],
        { env: { ...process.env, QOR_UPDATE_SERVER: '', ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    const port = await listeningPort(child);
    const dc = new DebugClient('node', 'unused', 'lua');
    dc.defaultTimeout = kWait;
    await dc.start(port);
    await dc.initializeRequest({ adapterID: 'qorhost', linesStartAt1: true, columnsStartAt1: true });
    await dc.attachRequest({});
    return { child, exited, dc };
}

async function ends(child, exited) {
    const timer = setTimeout(() => child.kill('SIGKILL'), kWait);
    const code = await exited;
    clearTimeout(timer);
    return code;
}

async function main() {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qor-dap-'));
    let started;
    try {
        started = await startDemo(tmp, { QOR_DEMO_FIGHT: '0' });
        const { dc } = started;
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
        assert.strictEqual(await ends(started.child, started.exited), 0, 'the game ends as without a debugger');
    } finally {
        if (started && started.child.exitCode === null) started.child.kill('SIGKILL');
        fs.rmSync(tmp, { recursive: true, force: true });
    }
}

process.exitCode = 1;  // until every step has passed: a promise left hanging fails the test
// The client waits for events without a bound when it talks to a server: the whole test has one.
const deadline = setTimeout(() => {
    console.error('dap client test: FAILED: no end within 3 minutes');
    process.exit(1);
}, 180000);
main().then(() => {
    console.log('dap client test: passed');
    clearTimeout(deadline);
    process.exitCode = 0;
}, (e) => {
    console.error('dap client test: FAILED:', e.stack || e);
    clearTimeout(deadline);
    process.exitCode = 1;
});
