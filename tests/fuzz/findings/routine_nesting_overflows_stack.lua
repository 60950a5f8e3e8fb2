--lua
-- Finding (lua_members): routines started from inside routines nest without limit until the
-- native stack overflows (AddressSanitizer: stack-overflow). Component:StartRoutine runs a Lua
-- routine's first step at once, on a Lua thread resumed by LuaThread::ResumeRaw with
-- lua_resume(T, L, nargs) where L is always the main state, not the thread that is running:
-- Lua counts nested C calls from `from`, so every level starts again from the main state's
-- count and the "C stack overflow" error that plain coroutine.resume nesting gets never comes.
-- Run: QOR_FUZZ_RUN_LUA=1 build-fuzz/tests/fuzz/fuzz_lua_members tests/fuzz/findings/routine_nesting_overflows_stack.lua
-- Expected: a Lua error ("C stack overflow" or the like) that pcall catches. Actual: the process
-- dies of a stack overflow (src/platform/luart/LuaThread.cpp, ResumeRaw).
local host = engine.SceneObject.Find("FuzzHost"):GetComponent("CoCoroutineNative")
local function nest() host:StartRoutine(nest) end
print(pcall(nest))
