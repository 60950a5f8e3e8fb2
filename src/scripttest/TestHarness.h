// The Lua side of the script tests: the test entry's source and its native helpers.
#pragma once

struct lua_State;

namespace qor::scripttest {

// The test entry script (busted-style blocks, luassert, waits, scripted input).
extern const char* const kHarnessSource;

// Registers the global table `qorhost_test` of natives the entry uses (and hides from the tests)
// for the active TestFileRun.
void RegisterHarnessNatives(lua_State* L);

}  // namespace qor::scripttest
