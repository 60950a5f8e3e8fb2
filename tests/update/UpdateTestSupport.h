// Shared pieces of the update tests: folder listings and the options of a fast updater.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"
#include "update/PatchUpdater.h"
#include "util/MD5Helper.h"

namespace qor::test {

// Every regular file below `dir` (relative name -> its digest, so that a difference prints
// short); empty when `dir` is missing.
inline std::map<std::string, std::string> Listing(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = SystemExt::MD5Helper::ComputeFileHash(e.path().string());
    return out;
}

// A patch set as the live folder holds it once switched in: its files and its manifest.
inline std::map<std::string, std::string> Installed(std::map<std::string, std::string> files, const std::string& manifest) {
    files["PatchAssetInfo.json"] = manifest;
    for (auto& [name, bytes] : files) bytes = SystemExt::MD5Helper::ComputeHash(std::string_view(bytes));
    return files;
}
inline std::map<std::string, std::string> Digests(std::map<std::string, std::string> files) {
    for (auto& [name, bytes] : files) bytes = SystemExt::MD5Helper::ComputeHash(std::string_view(bytes));
    return files;
}

// Options of an updater that gives up quickly: tests never wait for real backoffs.
inline PatchUpdaterOptions FastOptions(const std::string& server, const std::string& dataDir) {
    PatchUpdaterOptions o;
    o.server = server;
    o.dataDir = dataDir;
    o.app.bigVersion = 1;
    o.app.assetVersion = 1;
    o.maxAttempts = 3;
    o.backoffBase = std::chrono::milliseconds(1);
    o.backoffCap = std::chrono::milliseconds(20);
    o.stallSeconds = 1;
    o.connectSeconds = 5;
    return o;
}

}  // namespace qor::test
