-- Fuzz driver: the entry script of the fuzzed game. FUZZ(input) reads the input as a short
-- program of operations on the registered classes (call a member, write a field, construct,
-- destroy, collect garbage) with arguments generated from the input's bytes. Every operation
-- runs under pcall: what is fuzzed is whether the host survives, not what the calls return.
--
-- Globals set by the harness before FUZZ runs: FUZZ_REGISTRY (class paths with their members
-- from the registry's descriptors; may be missing) and FUZZ_AVOID (comma-separated switches
-- that steer clear of known findings; empty by default).

local MAX_OPS = 8             -- operations per input
local MAX_ARGS = 6            -- arguments per call
local MAX_TEXT = 4096         -- bytes of a text taken from the input
local HUGE_TEXT = 1 << 18     -- bytes of the largest generated text
local POOL_SIZE = 64          -- values kept for later operations and inputs
local MAX_DEPTH = 2           -- nesting of generated tables and of callbacks calling members

-- Class paths in case the descriptors are not there (and classes they may not list).
local FALLBACK_PATHS = {
    "HotPatch", "engine.EngineObject", "engine.SceneObject", "engine.Transform", "engine.Component",
    "engine.Routine", "engine.RoutineHandle", "engine.NextFrame", "engine.WaitGameTime",
    "engine.WaitRealTime", "engine.FrameEnd", "engine.Time", "engine.Engine", "engine.Log",
    "AssetDataBaseWrap", "QorDownloadHttp", "QorFilePacker", "ComplexToLuaTypeTest", "AssetFileManager",
    "CoCoroutineNative", "DontDestroyOnLoadManager", "Reloader", "IOEx", "SDKShell", "WebRequestHelper",
    "SystemExt.MD5Helper", "AssetFileManager.FileType", "AssetFileManager.Location",
    "AssetFileManager.AssetFile", "LuaTimer", "GoUtil", "AttackBox", "HitBox", "Effect", "BaseBehaviour",
    "CsUtil", "UIResCollector", "UINodeFixScreenSize", "GLoaderEx",
}

local AVOID = {}  -- filled from FUZZ_AVOID by the first FUZZ (the harness sets it after this chunk ran)

local INT_EDGES = { 0, -1, 1, 2, 3, 255, 256, 65535, 0x7fffffff, -0x80000000, 0x80000000, 0xffffffff,
                    0x100000000, 1 << 53, math.maxinteger, math.mininteger, math.maxinteger - 1 }
local FLOAT_EDGES = { 0.0, -0.0, 0.5, 1.5, -1.5, 1 / 0, -1 / 0, 0 / 0, 1e300, -1e300, 2.0 ^ 63, -2.0 ^ 63,
                      5e-324, 3.4e38, 1e-45, 0.125, 2.0 ^ 31 }
local KNOWN_TEXTS = { "", "sample.pack", "a.txt", "dir", "Lua/lua_base.pack", "entry/lua_entry.bytes",
                      "LuaEntry", "FuzzHost", "SDKCbRecvier", "*", "*.txt", "IOEx.ExistFile",
                      "engine.SceneObject.__call", "CoCoroutineNative", "engine.Component", "x", "ok", "false" }

-- --- The state kept across inputs (a new Lua state starts over) ---

local classes = {}    -- { path = text, tbl = class table, statics = {names}, ctor = bool }
local names = {}      -- every member name known, for calls on the wrong class
local pool = {}       -- values made so far (objects, class tables), POOL_SIZE at most
local poolNext = 1
local dead = {}       -- objects asked to be destroyed
local resurrected = {}  -- objects whose finaliser ran, brought back by a table's finaliser
local memberCache = setmetatable({}, { __mode = "k" })  -- metatable -> member names found on it

local function resolve(path)
    local t = _G
    for part in string.gmatch(path, "[^.]+") do
        if type(t) ~= "table" then return nil end
        t = rawget(t, part)
    end
    return type(t) == "table" and t or nil
end

-- String keys of a table and of the tables one level down (the registrar's getter, setter and
-- function tables hang off the metatables by integer keys).
local function collectKeys(t, out, seen)
    seen = seen or {}
    if type(t) ~= "table" or seen[t] then return out end
    seen[t] = true
    for k, v in pairs(t) do
        if type(k) == "string" and k:sub(1, 2) ~= "__" then out[#out + 1] = k end
        if type(v) == "table" and type(k) == "number" then collectKeys(v, out, seen) end
    end
    return out
end

local function membersOf(v)
    local mt = getmetatable(v)
    if type(mt) ~= "table" then return {} end
    local found = memberCache[mt]
    if not found then
        found = collectKeys(mt, {})
        memberCache[mt] = found
    end
    return found
end

local function addPool(v)
    local t = type(v)
    if t ~= "userdata" and t ~= "table" and t ~= "function" and t ~= "thread" then return end
    pool[poolNext] = v
    poolNext = poolNext % POOL_SIZE + 1
end

local function setupClasses()
    local byPath = {}
    local function add(path, members, ctor)
        local tbl = resolve(path)
        if not tbl then return end
        local c = byPath[path]
        if not c then
            c = { path = path, tbl = tbl, statics = {}, ctor = ctor }
            byPath[path] = c
            classes[#classes + 1] = c
            collectKeys(tbl, c.statics)
            collectKeys(getmetatable(tbl), c.statics)
            addPool(tbl)
        end
        for _, m in ipairs(members or {}) do
            if m.static then c.statics[#c.statics + 1] = m.name end
            names[#names + 1] = m.name
        end
    end
    for _, c in ipairs(FUZZ_REGISTRY or {}) do add(c.path, c.members, c.ctor) end
    for _, p in ipairs(FALLBACK_PATHS) do add(p, nil, true) end
    for _, c in ipairs(classes) do
        for _, n in ipairs(c.statics) do names[#names + 1] = n end
    end
end

local function host()
    local o = engine.SceneObject.Find("FuzzHost")
    return o and o:GetComponent("CoCoroutineNative")
end

-- Values of every class with instance members, made once per state.
local function setupSamples()
    local makers = {
        function() return engine.SceneObject("sample object") end,
        function() return engine.SceneObject("sample child", engine.SceneObject("sample parent")) end,
        function() return engine.SceneObject("sample transform").transform end,
        function() return host() end,
        function() return engine.SceneObject.Find("LuaEntry"):GetComponentAt(0) end,
        function() return DontDestroyOnLoadManager.DestroyAll() end,
        function() return host():StartRoutine(function() coroutine.yield() end) end,
        function() return engine.NextFrame() end,
        function() return engine.FrameEnd() end,
        function() return engine.WaitGameTime(1) end,
        function() return engine.WaitRealTime(1) end,
        function() return QorDownloadHttp() end,
        function() return QorFilePacker.FromFile("sample.pack") end,
        function() return ComplexToLuaTypeTest() end,
        function() return AssetFileManager.AssetFile() end,
        function() return AssetFileManager.GetAssetFile("Lua/lua_base.pack") end,
        function() return AssetFileManager.GetVersion() end,
        function() return IOEx() end,
        function() return WebRequestHelper() end,
        function() return SDKShell.getInstance() end,
    }
    for _, make in ipairs(makers) do
        local ok, v = pcall(make)
        if ok then addPool(v) end
    end
    local ok, d = pcall(engine.SceneObject, "dead")
    if ok then
        pcall(d.Destroy, d)
        dead[#dead + 1] = d
    end
end

-- --- Reading the input ---

local input, pos = "", 1

local function byte()
    local b = input:byte(pos) or 0
    pos = pos + 1
    return b
end

local function pick(list)
    if #list == 0 then return nil end
    return list[(byte() | byte() << 8) % #list + 1]
end

-- Texts from the input never hold a path separator or "..": the file helpers then reach only
-- the working directory, a scratch folder of the harness.
local function safe(s)
    return (s:gsub("[/\\]", "_"):gsub("%.%.", "._"))
end

local function inputText()
    local n = byte() | (byte() & 0x0f) << 8
    if n > MAX_TEXT then n = MAX_TEXT end
    local s = input:sub(pos, pos + n - 1)
    pos = pos + n
    return safe(s)
end

-- --- Generated values ---

local gen, callOp

local function callback(depth)
    local kind = byte() % 12
    local results = { gen(depth + 1), gen(depth + 1) }
    if kind == 0 then return function() end
    elseif kind == 1 then return function() return table.unpack(results, 1, 2) end
    elseif kind == 2 then return function() error("callback failed") end
    elseif kind == 3 then return function() error(results[1]) end  -- any value, nil included
    elseif kind == 4 and depth < MAX_DEPTH then
        local start = pos
        return function()  -- one more operation, generated from the same bytes when called
            local saved = pos
            pos = start
            callOp(depth + 1)
            pos = saved
        end
    elseif kind == 5 or kind == 6 then  -- (one in four: each costs a whole new state)
        if byte() % 4 ~= 0 then return function() end end
        if kind == 5 then return function() Reloader.DoReload() end end
        -- disposes the Lua state: its entry goes at the end of the frame
        return function()
            local e = engine.SceneObject.Find("LuaEntry")
            if e then e:Destroy() end
        end
    elseif kind == 7 then return function() collectgarbage("collect") end
    elseif kind == 8 then return function() coroutine.yield(results[1]) end
    elseif kind == 9 then
        local function deep(n) return n > 0 and 1 + deep(n - 1) or 0 end
        return function() return deep(1e6) end  -- a stack overflow
    elseif kind == 10 then
        return function() local h = host(); if h then h:Destroy() end end
    else
        return function(...) return ... end
    end
end

local function hostile()
    return setmetatable({}, {
        __index = function() error("hostile index") end,
        __newindex = function() error("hostile newindex") end,
        __len = function() return math.maxinteger end,
        __tostring = function() error("hostile tostring") end,
        __eq = function() error("hostile eq") end,
    })
end

-- A finalised object: its own finaliser has run, and a table's finaliser brought it back.
local function finalised(v)
    if AVOID.finalised then return end
    local t = type(v) == "userdata" and getmetatable(v)
    if not (t and t.__gc) then return end
    setmetatable({ v }, { __gc = function(holder) resurrected[#resurrected % 16 + 1] = holder[1] end })
end

gen = function(depth)
    depth = depth or 0
    local k = byte() % 26
    if k == 0 then return nil
    elseif k == 1 then return true
    elseif k == 2 then return false
    elseif k == 3 then return pick(INT_EDGES)
    elseif k == 4 then return pick(FLOAT_EDGES)
    elseif k == 5 then return byte() - 128
    elseif k == 6 then return byte() | byte() << 8 | byte() << 16 | byte() << 24
    elseif k == 7 or k == 8 then return inputText()
    elseif k == 9 then  -- NUL-holding
        local s = inputText()
        local forms = { "\0", "a\0b", s .. "\0", "\0" .. s, s .. "\0" .. s }
        return forms[byte() % #forms + 1]
    elseif k == 10 then  -- huge
        local unit = ({ "\255x", "a", "\0", "ab/", "\u{10FFFF}" })[byte() % 5 + 1]
        local n = 1 << (byte() % 19)
        if #unit * n > HUGE_TEXT then n = HUGE_TEXT // #unit end
        return safe(string.rep(unit, n))
    elseif k == 11 then return pick(KNOWN_TEXTS)
    elseif k == 12 then
        if byte() % 2 == 0 then return pick(names) or "name" end
        local c = pick(classes)  -- a qualified name, as HotPatch spells them
        return c and (c.path .. "." .. (pick(c.statics) or "__call")) or "name"
    elseif k == 13 then return {}
    elseif k == 14 then return { 1, 2, 300, -1, 255, 0 }
    elseif k == 15 and depth < MAX_DEPTH then
        local t = {}
        for i = 1, byte() % 5 do t[i] = gen(depth + 1) end
        return t
    elseif k == 16 and depth < MAX_DEPTH then
        return { x = gen(depth + 1), [1] = gen(depth + 1), [0] = gen(depth + 1), [-1] = gen(depth + 1) }
    elseif k == 17 or k == 18 then return pick(pool)
    elseif k == 19 then return pick(dead)
    elseif k == 20 then local c = pick(classes); return c and c.tbl
    elseif k == 21 or k == 22 then return callback(depth)
    elseif k == 23 then return coroutine.create(callback(depth))
    elseif k == 24 then return hostile()
    else return pick(resurrected) or io.stdout
    end
end

local function args(depth)
    local a = { n = byte() % (MAX_ARGS + 1) }
    for i = 1, a.n do a[i] = gen(depth) end
    return a
end

local function keep(ok, ...)
    if not ok then return end
    for i = 1, select("#", ...) do addPool((select(i, ...))) end
end

-- Known findings kept away when asked; each check names its switch. A call is judged by the
-- function called and the whole list of its arguments (whatever the receiver), a field write by
-- its owner and name. (Comparisons are raw: generated tables may have an __eq that raises.)
local function fnOf(path, name)
    local t = resolve(path)
    return t and rawget(t, name)
end

local function isIOEx(f)
    local t = resolve("IOEx")
    if not t then return false end
    for _, v in pairs(t) do if rawequal(v, f) then return true end end
    return false
end

local function avoidedCall(f, a)
    if AVOID.timers and rawequal(f, fnOf("LuaTimer", "Add")) then
        local cycle = math.type(a[2]) and a[2] or tonumber(a[2])  -- numeric texts convert too
        return cycle ~= nil and (cycle ~= cycle or (cycle > 0 and cycle < 0.1))
    end
    if AVOID.hotpatch and rawequal(f, fnOf("HotPatch", "Install")) then return true end
    if AVOID.nulpaths and isIOEx(f) then
        for i = 1, a.n do
            if type(a[i]) == "string" and a[i]:find("\0", 1, true) then return true end
        end
    end
    return false
end

local function avoidedWrite(owner, name, v)
    if AVOID.timescale and rawequal(owner, engine.Time) and name == "timeScale" then
        -- non-finite or huge: game time runs away, and timers step through all of it
        v = math.type(v) and v or tonumber(v)  -- numeric texts convert too
        return v ~= nil and not (v > -100 and v < 100)
    end
    return false
end

-- A callback that calls f again with the same arguments (itself among them) when f calls it:
-- a native that calls back at once is entered again, up to MAX_REENTRY deep.
local MAX_REENTRY = 300
local reentry = 0
local function reentrant(f, a)
    return function()
        if reentry >= MAX_REENTRY then return end
        reentry = reentry + 1
        pcall(f, table.unpack(a, 1, a.n))
        reentry = reentry - 1
    end
end

-- Calls f with the argument list a (a.n values), keeping what it returns. Now and then one
-- argument becomes a callback that enters f again (switch cstack keeps them out).
local function invoke(f, a)
    if avoidedCall(f, a) then return end
    if a.n > 0 and byte() % 8 == 0 and not AVOID.cstack then
        local at = byte() % a.n + 1  -- where a callback was given, if anywhere
        for i = 1, a.n do if type(a[i]) == "function" then at = i end end
        a[at] = reentrant(f, a)
    end
    keep(pcall(f, table.unpack(a, 1, a.n)))
end

-- --- Operations ---

callOp = function(depth)
    local op = byte() % 16
    if op <= 7 then  -- a static member: read it, call it if it is a function
        local c = pick(classes)
        if not c then return end
        local name = (byte() % 8 == 0) and pick(names) or pick(c.statics)
        if not name then return end
        local a = args(depth)
        local ok, f = pcall(function() return c.tbl[name] end)
        if ok and type(f) == "function" then invoke(f, a) end
    elseif op <= 11 then  -- an instance member, on a kept value or on the wrong one
        local v = pick(pool)
        if v == nil then return end
        local name = (byte() % 8 == 0) and pick(names) or pick(membersOf(v))
        if not name then return end
        local a = args(depth)
        local ok, f = pcall(function() return v[name] end)
        if ok and type(f) == "function" then
            local self = (byte() % 8 == 0) and gen(depth) or v
            for i = a.n, 1, -1 do a[i + 1] = a[i] end  -- (a may hold nils: no table.insert)
            a[1] = self
            a.n = a.n + 1
            invoke(f, a)
        end
    elseif op == 12 then  -- write a field, static or on a value
        local owner = (byte() % 2 == 0) and pick(pool) or (pick(classes) or {}).tbl
        if owner == nil then return end
        local list = membersOf(owner)
        if type(owner) == "table" then
            for _, c in ipairs(classes) do if rawequal(c.tbl, owner) then list = c.statics end end
        end
        local name = pick(list)
        if not name then return end
        local v = gen(depth)
        if avoidedWrite(owner, name, v) then return end
        pcall(function() owner[name] = v end)
    elseif op == 13 then  -- construct
        local c = pick(classes)
        if not c then return end
        local a = args(depth)
        if avoidedCall(c.tbl, a) then return end
        local ok, v = pcall(c.tbl, table.unpack(a, 1, a.n))
        if ok then
            addPool(v)
            if byte() % 4 == 0 then finalised(v) end
        end
    elseif op == 14 then  -- destroy a kept object
        local v = pick(pool)
        local ok, d = pcall(function() return v.Destroy end)
        if ok and type(d) == "function" and pcall(d, v) then dead[#dead % 16 + 1] = v end
    else
        local what = byte() % 3
        if what == 0 then collectgarbage("collect")
        elseif what == 1 then collectgarbage("step", byte())
        else pool[byte() % POOL_SIZE + 1] = nil end
    end
end

local ready = false

function FUZZ(data)
    input, pos = data, 1
    if not ready then
        ready = true
        for w in string.gmatch(FUZZ_AVOID or "", "[^,%s]+") do AVOID[w] = true end
        setupClasses()
        setupSamples()
    end
    for _ = 1, MAX_OPS do
        if pos > #input then break end
        callOp(0)
    end
    input = ""
end

return { update = function() end }
