--lua
-- Finding (lua_members): a cycling LuaTimer whose game time has run far ahead never finishes
-- its catch-up loop. LuaTimers::Step advances `due` by `cycle` until it passes `now`, one cycle
-- at a time: with the time scale raised to 1e300 one frame moves game time by ~3e298 seconds,
-- so the loop would take ~1e298 turns (and with a cycle below the spacing of doubles at that
-- magnitude, `due += cycle` no longer changes `due` at all). The frame never ends. A tiny cycle
-- alone does the same at ordinary times: LuaTimer.Add(0, 1e-300, function() end).
-- Run: QOR_FUZZ_RUN_LUA=1 build-fuzz/tests/fuzz/fuzz_lua_members -timeout=10 tests/fuzz/findings/timer_catch_up_never_ends.lua
-- Expected: the frames run and the timer fires at most once per step. Actual: a hang in
-- LuaTimers::Step (src/platform/luart/LuaTimers.cpp, the `while (t.due <= now)` loop).
LuaTimer.Add(0, 1, function() end)
engine.Time.timeScale = 1e300
