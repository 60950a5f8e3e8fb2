// The installed build as the two start-up checks see it: the version line of the log and the
// preference "app_git_ver", which records the build that last ran on this device.
#pragma once

#include <string>

#include "assets/AssetRecords.h"

namespace qor::installed_build {

inline constexpr const char* kPrefKey = "app_git_ver";

// Logs "VersionInApp {big}.{app}.{asset} branch:{branch} buildType:{buildType}".
void LogVersionInApp(const Version& v);

// Compares `appGit` with the recorded build. When they differ (a first run counts as a
// change) it logs the change and returns true; otherwise returns false. Nothing is written:
// the caller clears what belongs to the old build first and then calls RecordBuild, so that a
// start ending in between (the process killed, a delete that throws) keeps the old record and
// the next start sees the change again.
bool BuildChanged(const std::string& appGit);

// Records `appGit` as the build that ran. A record that cannot be written (a full or read-only
// data folder) is a warning: nothing of this start depends on it, and the next start only
// clears the download folders once more.
void RecordBuild(const std::string& appGit);

// Deletes `dir` with everything in it when it exists, after logging `logLine`.
void DeleteFolderIfPresent(const std::string& dir, const char* logLine);

// True when `name` joined to a folder stays inside it: not empty, not absolute, no ".."
// segment (either separator), no NUL byte (which would end the path early).
bool IsContainedName(const std::string& name);

}  // namespace qor::installed_build
