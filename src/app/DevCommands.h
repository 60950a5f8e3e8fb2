// `qorhost dev` and `qorhost new`: a game run straight from its source folder, rebuilt and
// reloaded in process when a file of it is saved, and the template of a new game.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "app/HostCommands.h"

namespace qor::app {

struct DevOptions {
    std::string sourceDir = ".";         // the game's source folder, holding app.json
    std::optional<std::string> dataDir;  // the data folder; none: <source>/.qorhost/data
    bool watch = true;                   // reload when a file is saved
    bool hotswap = false;                // swap changed modules in place instead, where possible
    RunOptions run;                      // how the game runs; its folders are set here
};

// Builds the project (dev/ProjectBuild.h), then runs it as `qorhost run` does (RunGame's exit
// codes), reloading it after each save; while watching, a script error that stops the game
// does not end the run (keepGoing): the next save reloads it. A project that does not build is one line on `err`
// and kRunHostFailed.
int RunDev(const DevOptions& options, std::ostream& err);

// Writes a new game into `folder`; 1 with one line on `err` when the folder is not empty.
int NewGame(const std::string& folder, std::ostream& out, std::ostream& err);

}  // namespace qor::app
