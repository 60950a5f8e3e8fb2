// The debugger of `qorhost run|dev --debug 0 --debug-wait`, driven by the protocol's own test
// client, one scenario per run:
//   steps   the demo: a breakpoint in the entry script, stepping into a required module and out
//           of it, over a line, its locals, evaluate in the paused frame, the module's text from
//           the code pack; a disconnect while paused lets the game run to its own end;
//   routine a small game (qorhost dev): a breakpoint inside a routine, which is a thread of its
//           own with its own stack; an engine object among its locals opens to its fields;
//   error   the same game: a break on an uncaught error where it was raised, its locals;
//   reload  the demo, which fights and then reloads its scripts: a breakpoint set before is hit
//           again in the reloaded game; one on a line without code is reported unverified.
// Every wait is bounded and fails naming what it waited for (the client itself waits without a
// bound when it talks to a server by port).
// Usage: node dap_client_test.js SCENARIO QORHOST DEMO_APP DEMO_SOURCE
'use strict';
const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const [scenario, qorhostArg, app, source] = process.argv.slice(2);
const qorhost = path.resolve(qorhostArg);
const kWait = 60000;  // ms: bound on each wait of the test
let current;  // the qorhost started: { child, exited, log }

// The promise's value, or a failure naming `what` when it has not come within kWait.
function within(promise, what) {
    let timer;
    const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`no ${what} within ${kWait / 1000} s`)), kWait);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Sends a request; its answer, bounded.
function ask(dc, command, args) {
    return within(dc.customRequest(command, args), `answer to ${command}`);
}

// Runs `trigger` (a request) and gives the event `name` it brings; the wait starts before the
// request goes out, so an event that comes with the answer is not missed.
async function eventAfter(dc, name, trigger) {
    const event = within(dc.waitForEvent(name, kWait), `'${name}' event`);
    event.catch(() => {});  // a failed trigger is the one reported
    await trigger();
    return event;
}

// Resolves with the port the host logs once it listens; the rest of the log is collected.
function listeningPort(child, log) {
    return within(new Promise((resolve, reject) => {
        const look = (chunk) => {
            log.text += chunk.toString();
            const m = /debugger: listening on 127\.0\.0\.1:(\d+)/.exec(log.text);
            if (m) resolve(Number(m[1]));
        };
        child.stdout.on('data', look);
        child.stderr.on('data', look);
        child.on('exit', (code) => reject(new Error(`qorhost ended (${code}) before it listened:\n${log.text}`)));
    }), 'line from qorhost saying where the debugger listens');
}

// Starts qorhost with `args` under the debugger, held until configurationDone; gives the client
// and the host's end.
async function start(args, env) {
    const child = cp.spawn(qorhost, [...args, '--debug', '0', '--debug-wait'],
        { env: { ...process.env, QOR_UPDATE_SERVER: '', ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const log = { text: '' };
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    current = { child, exited, log };
    const port = await listeningPort(child, log);
    const dc = new DebugClient('node', 'unused', 'lua');
    await within(dc.start(port), 'connection to the debugger');
    await ask(dc, 'initialize', { adapterID: 'qorhost', linesStartAt1: true, columnsStartAt1: true });
    await ask(dc, 'attach', {});
    return { child, exited, dc, log };
}

async function frames(dc, threadId) {
    return (await ask(dc, 'stackTrace', { threadId })).body.stackFrames;
}

async function vars(dc, variablesReference) {
    const list = (await ask(dc, 'variables', { variablesReference })).body.variables;
    return Object.fromEntries(list.map((v) => [v.name, v]));
}

// The variables of scope `name` (Locals, Upvalues, Globals) of a frame.
async function scope(dc, frameId, name) {
    const scopes = (await ask(dc, 'scopes', { frameId })).body.scopes;
    return vars(dc, scopes.find((s) => s.name === name).variablesReference);
}

// Continues from a stop and gives the next stop, or the event `name` if given.
function continueTo(dc, threadId, name = 'stopped') {
    return eventAfter(dc, name, () => ask(dc, 'continue', { threadId }));
}

// ---- The demo: stepping ------------------------------------------------------------------

async function steps(tmp) {
    const run = await start(['run', '--app', app, '--data', path.join(tmp, 'data'), '--frames', '5000',
        '--fixed-dt', '0.033'], { QOR_DEMO_FIGHT: '0' });
    const { dc } = run;
    const entryPath = path.join(source, 'lua', 'Entry', 'lua_entry.lua');
    const set = await ask(dc, 'setBreakpoints', { source: { path: entryPath }, breakpoints: [{ line: 33 }] });
    assert.strictEqual(set.body.breakpoints[0].verified, true);
    await ask(dc, 'setExceptionBreakpoints', { filters: [] });
    const stopped = await eventAfter(dc, 'stopped', () => ask(dc, 'configurationDone', {}));
    assert.strictEqual(stopped.body.reason, 'breakpoint');
    assert.strictEqual(stopped.body.threadId, 1);

    const threads = (await ask(dc, 'threads')).body.threads;
    assert.strictEqual(threads[0].id, 1);
    let frame = (await frames(dc, 1))[0];
    assert.strictEqual(frame.line, 33);
    assert.strictEqual(frame.source.name, 'Lua/Entry/lua_entry');
    const text = await ask(dc, 'source', { sourceReference: frame.source.sourceReference });
    assert.strictEqual(text.body.content, fs.readFileSync(entryPath, 'utf8'));

    // Into game.hello, which the entry required: its locals and an expression in its frame.
    let next = await eventAfter(dc, 'stopped', () => ask(dc, 'stepIn', { threadId: 1 }));
    assert.strictEqual(next.body.reason, 'step');
    frame = (await frames(dc, 1))[0];
    assert.strictEqual(frame.source.name, 'game.hello');
    assert.strictEqual(frame.line, 5);
    assert.strictEqual((await scope(dc, frame.id, 'Locals')).who.value, '"the demo"');
    const upper = await ask(dc, 'evaluate', { expression: 'who:upper()', frameId: frame.id, context: 'watch' });
    assert.strictEqual(upper.body.result, '"THE DEMO"');

    // Out again, past the log call, then over one line.
    await eventAfter(dc, 'stopped', () => ask(dc, 'stepOut', { threadId: 1 }));
    frame = (await frames(dc, 1))[0];
    assert.strictEqual(frame.source.name, 'Lua/Entry/lua_entry');
    assert.strictEqual(frame.line, 34);
    await eventAfter(dc, 'stopped', () => ask(dc, 'next', { threadId: 1 }));
    frame = (await frames(dc, 1))[0];
    assert.strictEqual(frame.line, 35);
    const big = await ask(dc, 'evaluate', { expression: 'version.bigVersion', frameId: frame.id });
    assert.strictEqual(big.body.type, 'number');

    // Leaving while paused: the game runs on to its own end.
    await ask(dc, 'disconnect', {});
    return run;
}

// ---- A small game of our own, under qorhost dev ------------------------------------------

// game.work, line by line.
const kWork = [
    '-- Counts the frames; the third one fails.',  // 1
    'local work = {}',                              // 2
    'local count = 0',                              // 3
    'function work.fail(why)',                      // 4
    '    error("work failed: " .. why)',            // 5
    'end',                                          // 6
    'function work.tick()',                         // 7
    '    count = count + 1',                        // 8
    '    if count == 3 then work.fail("frame " .. count) end',  // 9
    'end',                                          // 10
    'function work.spin(host)',                     // 11
    '    local rounds = 0',                         // 12
    '    while true do',                            // 13
    '        rounds = rounds + 1',                  // 14
    '        coroutine.yield(engine.NextFrame())',  // 15
    '    end',                                      // 16
    'end',                                          // 17
    'return work',                                  // 18
];

const kEntry = `-- The debugger test's game: a routine that counts rounds, an update that counts frames.
local work = require("game.work")
local entry = {}
local host = engine.SceneObject.Find("LuaEntry"):GetComponentAt(0)
host:StartRoutine(function() work.spin(host) end)
function entry.update()
    work.tick()
end
return entry
`;

// Makes the game in tmp/game (the template's project with our scripts); gives its folder.
function makeGame(tmp) {
    cp.execFileSync(qorhost, ['new', 'game'], { cwd: tmp, stdio: 'ignore' });
    const dir = path.join(tmp, 'game');
    fs.writeFileSync(path.join(dir, 'lua', 'Entry', 'lua_entry.lua'), kEntry);
    fs.writeFileSync(path.join(dir, 'lua', 'game', 'work.lua'), kWork.join('\n') + '\n');
    return dir;
}

function startGame(dir) {
    return start(['dev', dir, '--frames', '100000', '--fixed-dt', '0.033']);
}

async function routine(tmp) {
    const dir = makeGame(tmp);
    const run = await startGame(dir);
    const { dc } = run;
    const workPath = path.join(dir, 'lua', 'game', 'work.lua');
    await ask(dc, 'setBreakpoints', { source: { path: workPath }, breakpoints: [{ line: 14 }] });
    const stopped = await eventAfter(dc, 'stopped', () => ask(dc, 'configurationDone', {}));
    const id = stopped.body.threadId;
    assert.notStrictEqual(id, 1, 'the routine is a thread of its own');
    const threads = (await ask(dc, 'threads')).body.threads;
    assert.deepStrictEqual(threads.map((t) => t.id).sort(), [1, id].sort(), JSON.stringify(threads));

    const inside = await frames(dc, id);
    assert.strictEqual(inside[0].source.name, 'game.work');
    assert.strictEqual(inside[0].line, 14);
    assert.strictEqual(inside[0].name, 'spin');
    const locals = await scope(dc, inside[0].id, 'Locals');
    assert.strictEqual(locals.rounds.value, '0');
    // The entry's component: shown by its class, opening to its fields.
    const host = locals.host;
    assert.ok(host.variablesReference > 0, `an engine object opens: ${JSON.stringify(host)}`);
    assert.strictEqual(host.type, 'engine.Component');
    const fields = await vars(dc, host.variablesReference);
    assert.strictEqual(fields.enabled && fields.enabled.value, 'true', JSON.stringify(fields));
    assert.strictEqual(fields.object.type, 'engine.SceneObject');  // an object in a field opens too
    const owner = await vars(dc, fields.object.variablesReference);
    assert.ok(Object.keys(owner).length > 0, 'the scene object has readable fields');

    // The next round, in the same thread.
    const again = await continueTo(dc, id);
    assert.strictEqual(again.body.threadId, id);
    assert.strictEqual((await scope(dc, (await frames(dc, id))[0].id, 'Locals')).rounds.value, '1');
    await ask(dc, 'disconnect', {});
    return run;
}

async function error(tmp) {
    const dir = makeGame(tmp);
    const run = await startGame(dir);
    const { dc } = run;
    await ask(dc, 'setExceptionBreakpoints', { filters: ['uncaught'] });
    const stopped = await eventAfter(dc, 'stopped', () => ask(dc, 'configurationDone', {}));
    assert.strictEqual(stopped.body.reason, 'exception');
    assert.match(stopped.body.text, /work failed: frame 3/);
    // Shown where it was raised, with the raising frame's locals and its caller's.
    const stack = await frames(dc, stopped.body.threadId);
    const work = stack.filter((f) => f.source && f.source.name === 'game.work');
    assert.deepStrictEqual(work.map((f) => f.line), [5, 9], JSON.stringify(stack));
    assert.strictEqual((await scope(dc, work[0].id, 'Locals')).why.value, '"frame 3"');
    assert.strictEqual((await ask(dc, 'evaluate', { expression: 'count * 10', frameId: work[1].id })).body.result, '30');
    await ask(dc, 'disconnect', {});
    return run;
}

// ---- The demo's reload -------------------------------------------------------------------

// The demo fights and then reloads its scripts: the breakpoint set before is hit in both runs.
async function reload(tmp) {
    const run = await start(['run', '--app', app, '--data', path.join(tmp, 'data'), '--frames', '20000',
        '--fixed-dt', '0.033'], {});
    const { dc } = run;
    const helloPath = path.join(source, 'lua', 'game', 'hello.lua');
    const set = await ask(dc, 'setBreakpoints', { source: { path: helloPath }, breakpoints: [{ line: 5 }, { line: 3 }] });
    assert.deepStrictEqual(set.body.breakpoints.map((b) => b.verified), [true, false], 'line 3 is blank');
    let stopped = await eventAfter(dc, 'stopped', () => ask(dc, 'configurationDone', {}));
    const first = (await frames(dc, 1))[0];
    assert.strictEqual(first.source.name, 'game.hello');
    assert.strictEqual(first.line, 5);
    // A mark in this state: the reloaded one is a new state without it.
    await ask(dc, 'evaluate', { expression: 'qor_debug_mark = true', frameId: first.id });
    stopped = await continueTo(dc, stopped.body.threadId);
    assert.strictEqual(stopped.body.reason, 'breakpoint');
    const again = (await frames(dc, 1))[0];
    assert.deepStrictEqual([again.source.name, again.line], ['game.hello', 5]);
    const mark = await ask(dc, 'evaluate', { expression: 'tostring(qor_debug_mark)', frameId: again.id });
    assert.strictEqual(mark.body.result, '"nil"', 'stopped in the reloaded game');
    await ask(dc, 'disconnect', {});
    return run;
}

// ---- The run -----------------------------------------------------------------------------

const scenarios = { steps, routine, error, reload };

async function main() {
    if (!scenarios[scenario]) throw new Error(`no scenario ${scenario}: give one of ${Object.keys(scenarios).join(', ')}`);
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qor-dap-'));
    try {
        const run = await scenarios[scenario](tmp);
        run.dc.stop().catch(() => {});  // the socket closes; the game goes on without a client
        if (scenario === 'steps') {
            const code = await within(run.exited, 'end of the game after the client left');
            assert.strictEqual(code, 0, 'the game ends as without a debugger');
        }
    } catch (e) {
        if (current) console.error('qorhost said:\n' + current.log.text.slice(-6000));
        throw e;
    } finally {
        if (current && current.child.exitCode === null) current.child.kill('SIGKILL');
        fs.rmSync(tmp, { recursive: true, force: true });
    }
}

main().then(() => {
    console.log(`dap client test ${scenario}: passed`);
    process.exit(0);
}, (e) => {
    console.error(`dap client test ${scenario}: FAILED:`, e.stack || e);
    process.exit(1);
});
