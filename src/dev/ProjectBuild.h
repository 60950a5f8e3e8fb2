// The project build of `qorhost dev`: a game's source folder (its project file app.json, the
// format of dev/AppBuild.h) built into an application package in the cache folder
// <source>/.qorhost/ (app/ the package, data/ the data folder), packs whose inputs did not
// change since the last build taken over as they are. Nothing outside the cache is written.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qor::dev {

inline constexpr const char* kCacheFolder = ".qorhost";  // under the source folder
inline constexpr const char* kProjectFile = "app.json";

struct BuiltProject {
    std::string appDir, dataDir;       // the package built, and the data folder beside it (created)
    std::vector<std::string> rebuilt;  // the packs built this time; empty: the package was current
};

// Builds (or brings up to date) the package of `sourceDir`; the build's lines go to `log`.
// std::runtime_error with a message that names what is wrong in the project.
BuiltProject BuildProject(const std::string& sourceDir, std::ostream& log);

}  // namespace qor::dev
