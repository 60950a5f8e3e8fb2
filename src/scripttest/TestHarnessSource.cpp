// The test entry script, started by the host in place of the game's entry.
#include "scripttest/TestHarness.h"

namespace qor::scripttest {

const char* const kHarnessSource = R"lua(
-- The test entry of `qorhost test`: loads one test file, collects its tests (describe, it,
-- pending, before_each, after_each) and runs them one after another, each as a coroutine that
-- the host advances once a frame (step). Every result goes to the host as soon as it is known.
local native = qorhost_test
qorhost_test = nil  -- the tests see the framework, not the host's helpers
local config = native.config()

local loaded, luassert = pcall(require, "luassert")
if not loaded then
    native.report("(loading the assertion library)", "errored", tostring(luassert), 0)
    native.done()
    return {}
end
assert = luassert
for _, name in ipairs({ "spy", "stub", "mock", "match" }) do
    local ok, module = pcall(require, "luassert." .. name)
    if ok then _G[name] = module end
end

-- ---------------------------------------------------------------------------------------------
-- Collecting

local root = { befores = {}, afters = {} }
local block = root   -- the describe block being read
local tests = {}     -- in the order of the file
local running = nil  -- the test whose coroutine runs

local PENDING = {}   -- metatable of pending() raised inside a running test
local HUNG = {}      -- metatable of the error that ends a test busy for too long in one frame
local FAILURE = {}   -- metatable of a failure raised by the waits
FAILURE.__tostring = function(f) return f.message end

local function full_name(b, name)
    local parts = { name }
    while b and b.name do
        table.insert(parts, 1, b.name)
        b = b.parent
    end
    return table.concat(parts, " > ")
end

local function need(kind, name, fn, fn_required)
    if type(name) ~= "string" then
        error(string.format("%s needs a name (a string) first, got %s", kind, type(name)), 3)
    end
    if (fn_required or fn ~= nil) and type(fn) ~= "function" then
        error(string.format("%s(%q, fn) needs a function, got %s", kind, name, type(fn)), 3)
    end
    if running then error(kind .. " cannot be called inside a running test", 3) end
end

function describe(name, fn)
    need("describe", name, fn, true)
    local outer = block
    block = { name = name, parent = outer, befores = {}, afters = {} }
    local ok, err = pcall(fn)
    block = outer
    if not ok then error(err, 0) end
end
context = describe

function pending(name)
    if running then error(setmetatable({ reason = tostring(name or "pending") }, PENDING), 0) end
    need("pending", name)
    tests[#tests + 1] = { name = full_name(block, name), pending = true }
end

function it(name, fn)
    need("it", name, fn, false)
    if fn == nil then return pending(name) end
    tests[#tests + 1] = { name = full_name(block, name), fn = fn, block = block }
end

local function hook(kind, list)
    return function(fn)
        if type(fn) ~= "function" then error(kind .. " needs a function, got " .. type(fn), 2) end
        if running then error(kind .. " cannot be called inside a running test", 2) end
        table.insert(block[list], fn)
    end
end
before_each = hook("before_each", "befores")
after_each = hook("after_each", "afters")

-- ---------------------------------------------------------------------------------------------
-- Waiting and input, inside a running test

local function in_test(kind)
    if not running or coroutine.running() ~= running.co then
        error(kind .. " works only inside a test (the function given to it)", 3)
    end
end

-- Waits `n` frames (default 1): the test goes on in the n-th frame from this one.
function wait_frames(n)
    if n == nil then n = 1 end
    if math.type(n) ~= "integer" or n < 0 then
        error("wait_frames(n) needs a whole number of frames, 0 or more; got " .. tostring(n), 2)
    end
    in_test("wait_frames")
    for _ = 1, n do coroutine.yield() end
end

-- Calls `fn` every frame until it gives a true value, which it returns; fails the test when
-- `seconds` of game time (default 5) pass first.
function wait_until(fn, seconds)
    if type(fn) ~= "function" then error("wait_until(fn, seconds) needs a function, got " .. type(fn), 2) end
    seconds = seconds or 5
    if type(seconds) ~= "number" or seconds < 0 then
        error("wait_until(fn, seconds) needs seconds of game time, 0 or more; got " .. tostring(seconds), 2)
    end
    in_test("wait_until")
    local caller = debug.getinfo(2, "Sl")
    local deadline = engine.Time.gameSeconds + seconds
    while true do
        local value = fn()
        if value then return value end
        if engine.Time.gameSeconds >= deadline then
            error(setmetatable({ message = string.format(
                "%s:%d: wait_until: the condition was still false after %g s of game time",
                caller.short_src, caller.currentline, seconds) }, FAILURE), 0)
        end
        coroutine.yield()
    end
end

-- Scripted input (the `qorhost run --input` lines); frames count from the next one (1).
input = {}

function input.play(script)
    if type(script) ~= "string" then error("input.play(script) needs the lines as a string", 2) end
    native.play(script)
end

local function coordinate(kind, x, y)
    if type(x) ~= "number" or type(y) ~= "number" then
        error(string.format("%s(x, y) needs two numbers (screen pixels from the bottom-left), got %s, %s",
            kind, type(x), type(y)), 3)
    end
    return string.format("%.3f %.3f", x, y)
end

-- A click of the primary button at (x, y): moved and pressed in the next frame, released in the one after.
function input.click(x, y)
    local at = coordinate("input.click", x, y)
    native.play("1 mouse-move " .. at .. "\n1 mouse-down 0\n2 mouse-up 0")
end

-- A tap of finger 0 at (x, y): down in the next frame, lifted in the one after.
function input.tap(x, y)
    native.play("1 touch-begin 0 " .. coordinate("input.tap", x, y) .. "\n2 touch-end 0")
end

-- Key `name` pressed in the next frame and released in the one after.
function input.key(name)
    if type(name) ~= "string" or not name:match("^%S+$") then
        error("input.key(name) needs a key name without blanks, such as \"submit\"", 2)
    end
    native.play("1 key-down " .. name .. "\n2 key-up " .. name)
end

-- ---------------------------------------------------------------------------------------------
-- Running

local function from_assertions(level)
    for l = level, level + 8 do
        local info = debug.getinfo(l, "S")
        if not info then return false end
        if info.source:find("luassert", 1, true) then return true end
    end
    return false
end

-- The traceback without the framework's own lines.
local function traceback(message, level)
    local lines = {}
    for line in (debug.traceback(message, level + 1) .. "\n"):gmatch("(.-)\n") do
        if not line:find("qorhost test:", 1, true) and not line:find("in function <qorhost test", 1, true)
            and not line:find("[C]: in function 'xpcall'", 1, true) and not line:find("(...tail calls...)", 1, true) then
            lines[#lines + 1] = line
        end
    end
    return table.concat(lines, "\n")
end

-- What a failing function raised: failed (an assertion, a wait), pending, or errored.
local function classify(e)
    if getmetatable(e) == PENDING then return { kind = "pending", message = e.reason } end
    if getmetatable(e) == FAILURE then return { kind = "failed", message = e.message } end
    if getmetatable(e) == HUNG then return { kind = "hung", message = e.message } end
    if from_assertions(3) then return { kind = "failed", message = tostring(e) } end
    return { kind = "errored", message = traceback(tostring(e), 2) }
end

local function protected(fn) -- nil, or what went wrong
    local ok, problem = xpcall(fn, classify)
    if ok then return nil end
    return problem
end

-- The hooks of a test: before_each outermost first, after_each innermost first.
local function hooks(t)
    local chain = {}
    local b = t.block
    while b do
        table.insert(chain, 1, b)
        b = b.parent
    end
    local befores, afters = {}, {}
    for _, each in ipairs(chain) do
        for _, fn in ipairs(each.befores) do befores[#befores + 1] = fn end
    end
    for i = #chain, 1, -1 do
        for _, fn in ipairs(chain[i].afters) do afters[#afters + 1] = fn end
    end
    return befores, afters
end

local function run_afters(afters, problem)
    for _, fn in ipairs(afters) do
        local after = protected(fn)
        if after and not problem then problem = after end
    end
    return problem
end

local function body(t)
    local befores, afters = hooks(t)
    local problem
    for _, fn in ipairs(befores) do
        problem = protected(fn)
        if problem then break end
    end
    if not problem then problem = protected(t.fn) end
    return run_afters(afters, problem)
end

local selected = {}  -- the tests the filter lets through, filled once the file is read

local index, current, finished, last = 0, nil, false, nil
local settle = false  -- a frame between two tests, in which the last one's late errors show

local function report(t, outcome, message)
    native.report(t.name, outcome, message or "", t.frames or 0)
end

local function finish(t, outcome, message)
    report(t, outcome, message)
    last, current, settle = t, nil, true
end

-- A test that never waits (a loop without a wait) would keep the frame from ending: after this
-- many million instructions in one frame it is ended as a hang.
local BUSY_MILLIONS = 200
local busy = 0
local function count_instructions()
    busy = busy + 1
    if busy == BUSY_MILLIONS then
        error(setmetatable({ message = string.format(
            "ran %d million instructions in one frame without waiting: ended as a hang (a loop that never waits?)",
            BUSY_MILLIONS) }, HUNG), 0)
    end
end

local function next_test()
    while true do
        index = index + 1
        local t = selected[index]
        if not t then return nil end
        if t.pending then
            report(t, "pending", "")
        else
            t.frames = 0
            t.co = coroutine.create(body)
            debug.sethook(t.co, count_instructions, "", 1000000)
            return t
        end
    end
end

-- A test ended by the budget or by an outside error: its after_each still run, but their waits are cut short.
local function abandon(t)
    local _, afters = hooks(t)
    local co = coroutine.create(run_afters)
    running = { co = co }
    coroutine.resume(co, afters)
    running = nil
end

local OUTSIDE = "a script error outside the test's own code (a routine, a timer, a callback):\n"

local function step()
    if finished then return end
    -- What went wrong in the frame since the last step (routines, timers, callbacks).
    local outside = native.take_errors()
    if not current then
        if outside ~= "" and last then
            native.report(last.name .. " (after it ended)", "errored", OUTSIDE .. outside, 0)
        end
        if settle then
            settle = false
            return
        end
        current = next_test()
        if not current then
            finished = true
            native.done()
            return
        end
        native.begin(current.name)
        outside = ""
    end
    local t = current
    if outside ~= "" then
        abandon(t)
        return finish(t, "errored", OUTSIDE .. outside)
    end
    if t.frames >= config.budget then
        abandon(t)
        return finish(t, "hung", string.format(
            "still running after %d frames: ended by the per-test frame budget (--frame-budget)", t.frames))
    end
    t.frames = t.frames + 1
    running, busy = t, 0
    local ok, problem = coroutine.resume(t.co, t)
    running = nil
    if not ok then
        problem = { kind = "errored", message = traceback(tostring(problem), 0) }
    elseif coroutine.status(t.co) ~= "dead" then
        problem = nil  -- what the test yielded (engine.NextFrame(), say): one frame
    end
    outside = native.take_errors()  -- raised by what the test called just now
    if outside ~= "" and (not problem or problem.kind == "pending") then
        problem = { kind = "errored", message = OUTSIDE .. outside }
    end
    if problem and coroutine.status(t.co) ~= "dead" then abandon(t) end
    if problem then return finish(t, problem.kind, problem.message) end
    if coroutine.status(t.co) == "dead" then finish(t, "passed") end
end

-- ---------------------------------------------------------------------------------------------
-- The file

local source, chunk = native.source()
local fn, syntax = load(source, "@" .. chunk, "t")
local load_error = syntax
if fn then
    local ok, e = xpcall(fn, function(e) return traceback(tostring(e), 2) end)
    if not ok then load_error = e end
end
if load_error then
    native.report("(loading the file)", "errored", load_error, 0)
    native.done()
    return {}
end
block = root

for _, t in ipairs(tests) do
    if config.filter == "" or (config.file .. ": " .. t.name):find(config.filter, 1, true) then
        selected[#selected + 1] = t
    end
end
native.drive(step)
return {}
)lua";

}  // namespace qor::scripttest
