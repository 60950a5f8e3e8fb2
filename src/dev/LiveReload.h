// The live reload of `qorhost dev`: between frames, the files saved in the game's source folder
// (FileWatcher) are taken once they settle; changed Lua sources are compiled first, and while
// one does not compile its error is logged once (file:line: message) and the game keeps the
// scripts it runs. Otherwise the project is built again (only the packs whose inputs changed)
// and the game reloads in process, as a reload the scripts ask for does (Reloader::DoReload),
// with one log line naming the changed files. While that reload runs, frames are not paced, so
// the reloaded game is there as soon as its work is done; the frame rate the game asks for is
// set again once its entry has started. A project that does not build is logged and the game
// runs on. With hot swap, changed Lua modules are swapped in place instead (HotSwap.h) and the
// game does not reload; when that is not possible (another kind of file changed, the entry
// script, a module not loaded, ...) one line says why and the game reloads. Main thread only.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "dev/FileWatcher.h"

namespace qor::dev {

// The log line's start when a reload begins: "qorhost dev: reloading, changed: <files>".
inline constexpr const char* kReloadLine = "qorhost dev: reloading, changed: ";
// The log line's start when modules were swapped in place: "... <files> (<n> functions)".
inline constexpr const char* kSwapLine = "qorhost dev: swapped in place, changed: ";
// The log line's start when a swap falls back to the reload: "... <why>; reloading".
inline constexpr const char* kNoSwapLine = "qorhost dev: no hot swap: ";

class LiveReload {
public:
    // Watches `sourceDir` (the folder BuildProject built). std::runtime_error when it cannot.
    explicit LiveReload(std::string sourceDir, bool hotswap = false);

    // Between frames: acts on the changes that settled (nothing waits). True when a reload began.
    bool betweenFrames();

    // How long a batch of changes must stay quiet before it is acted on (an editor's save is a
    // few events within a millisecond or two).
    static constexpr std::chrono::milliseconds kQuiet{15};

private:
    // Compiles the changed Lua sources; logs each new error. True when every Lua source compiles.
    bool checkScripts(const std::vector<std::string>& changed);
    // Swaps the changed modules in place; empty when done, else why not.
    std::string trySwap(const std::vector<std::string>& changed);
    // Keeps the running reload unpaced; gives the game its frame rate back once it has started.
    void followReload();

    std::string sourceDir_;
    bool hotswap_;
    FileWatcher watcher_;
    std::vector<std::string> waiting_;           // settled changes not acted on yet (a reload ran)
    std::map<std::string, std::string> broken_;  // Lua source -> its compile error
    bool reloading_ = false;  // a reload this began has not seen its entry start yet
    int wantedFrameRate_ = 0;  // the game's frame rate, set again after the reload
    int reloadFrames_ = 0;     // frames the reload has run
};

// The compile error of a Lua chunk ("name:line: message"); empty when it compiles.
std::string LuaSyntaxError(const std::string& source, const std::string& chunkName);

}  // namespace qor::dev
