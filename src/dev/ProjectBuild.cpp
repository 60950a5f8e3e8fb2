// The project build (see ProjectBuild.h).
#include "dev/ProjectBuild.h"

#include <filesystem>
#include <stdexcept>

#include "dev/AppBuild.h"
#include "dev/PackageFiles.h"

namespace qor::dev {

// An empty sourceDir stands for the current folder. The two checks on the source folder run before
// the try block, so their messages reach the caller as they are; later failures are rethrown with
// the project's path in front.
BuiltProject BuildProject(const std::string& sourceDir, std::ostream& log) {
    const fs::path src = Clean(sourceDir.empty() ? "." : sourceDir);
    if (!fs::is_directory(src))
        throw std::runtime_error("no such folder: " + Shown(src) + " (make a game with: qorhost new NAME)");
    if (!fs::is_regular_file(src / kProjectFile))
        throw std::runtime_error("no project file " + std::string(kProjectFile) + " in " + Shown(src) +
                                 ": not a game's source folder (make one with: qorhost new NAME)");
    const fs::path cache = src / kCacheFolder;
    BuiltProject built{(cache / "app").string(), (cache / "data").string(), {}};
    try {
        // Creates the cache folder first, because the .gitignore below is written into it. An
        // existing .gitignore is kept.
        fs::create_directories(cache);
        // The cache is the build's own, never the game's sources.
        if (!fs::exists(cache / ".gitignore")) WriteText(cache / ".gitignore", "*\n");
        AppBuildArgs args{src.string(), built.appDir, std::nullopt, {}, true};
        built.rebuilt = BuildAppPackage(args, log).rebuilt;
        // Runs only after the package build has returned, so a failed build does not get as far as
        // creating the data folder.
        fs::create_directories(built.dataDir);
    } catch (const fs::filesystem_error& e) {
        // filesystem_error derives from std::exception, so its handler must stand first. It builds
        // the text from the error code and the one or two paths involved instead of what().
        std::string what = e.code().message() + ": " + Shown(e.path1());
        if (!e.path2().empty()) what += " -> " + Shown(e.path2());
        throw std::runtime_error("the project " + Shown(src) + " cannot be built: " + what);
    } catch (const std::exception& e) {
        throw std::runtime_error("the project " + Shown(src) + " cannot be built: " + std::string(e.what()));
    }
    return built;
}

}  // namespace qor::dev
