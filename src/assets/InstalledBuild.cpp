#include "assets/InstalledBuild.h"

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "util/IOEx.h"

namespace qor::installed_build {

using engine::Log;

void LogVersionInApp(const Version& v) {
    // The application version is logged before the asset version, unlike the field order in
    // Version: big 1, app 20, asset 300 gives 1.20.300.
    Log::Info("VersionInApp {0}.{1}.{2} branch:{3} buildType:{4}", v.bigVersion, v.appVersion, v.assetVersion,
              v.branch, v.buildType);
}

bool BuildChanged(const std::string& appGit) {
    const std::string stored = engine::Engine::Get().prefs().GetString(kPrefKey);
    // The revisions are compared as exact text, letter case included; they have no order, so going
    // back to an older build is a change too.
    if (stored == appGit) return false;
    Log::Info("AppGitVer {0} 与 InstallAppGitVer {1}不一致", appGit, stored);
    return true;
}

void RecordBuild(const std::string& appGit) {
    try {
        // Once this succeeds, BuildChanged returns false for the same revision, so any clearing
        // must be finished before it.
        engine::Engine::Get().prefs().SetString(kPrefKey, appGit);
    } catch (const engine::PlatformError& e) {
        // Only a PlatformError ends here as a warning; other exceptions reach the caller. As the
        // old value still differs, the next BuildChanged returns true again.
        Log::Warning("AssetFileManager: {0} not recorded, the next start clears the download folders again: {1}",
                     kPrefKey, e.what());
    }
}

void DeleteFolderIfPresent(const std::string& dir, const char* logLine) {
    if (!IOEx::ExistDir(dir)) return;
    // The line goes in as an argument, not as the format, so braces in it are not read as
    // placeholders. It is logged before the delete so that it is in the log even if the delete
    // throws.
    Log::Info("{}", logLine);
    IOEx::DirDelete(dir, true);
}

bool IsContainedName(const std::string& name) {
    // Either separator in front makes the name absolute, whatever the platform. This also keeps
    // front() from being called on an empty string.
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.find('\0') != std::string::npos) return false;  // it would name the file before the NUL
    size_t start = 0;
    // The bound includes size() so that the empty segment after a trailing separator is still a
    // valid compare position. For "a/" start goes 0, 2, 3: compare accepts position 2, and the
    // loop ends before 3, which would throw out_of_range.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        // The last segment has no separator behind it and runs to the end of the name.
        if (end == std::string::npos) end = name.size();
        // The whole segment must equal "..": "a/../b" fails at its second segment (start 2, end
        // 4), while "a..b" and "..." pass. A ".." that would still end up inside the folder is
        // refused as well, since no depth is counted.
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace qor::installed_build
