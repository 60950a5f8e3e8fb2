// The hot swap of `qorhost dev --hotswap`: a changed module's new functions take the place of
// the old ones in the loaded module table and in every table that holds them (found from the
// globals and the registry: timers, callbacks, script classes), the new functions sharing the
// old ones' upvalues where the names match, so the game's state lives on. The module's chunk
// runs once to give its new table; its data members are kept as the game left them (new ones
// are added). Main thread only, on the game's main state.
#pragma once

#include <string>

struct lua_State;

namespace qor::dev {

struct SwapResult {
    bool swapped = false;
    std::string why;    // when not swapped: why not, for the log
    int functions = 0;  // when swapped: the module's functions replaced
};

// Swaps module `module` (its require name, "game.level") of state L for the chunk `source`
// (`chunkName` names it in errors). Not swapped: the module is not loaded as a table, the
// chunk does not compile, fails or returns no table, or a member would change between a
// function and a value; then nothing of the state has changed.
SwapResult HotSwapModule(lua_State* L, const std::string& module, const std::string& source,
                         const std::string& chunkName);

}  // namespace qor::dev
