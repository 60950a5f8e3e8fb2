// Fixture for catalogue tests: an engine over temporary folders, helpers that write the
// manifests and build packs with the real writer, and a clean catalogue and pack cache after.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "support/TestSupport.h"
#include "assets/AssetFileManager.h"
#include "pack/QorFilePacker.h"

namespace qor::test {

class CatalogueTest : public EngineTest {
protected:
    using Files = std::initializer_list<std::pair<const char*, const char*>>;

    ~CatalogueTest() override {
        AssetFileManager::Destroy();
        QorFilePacker::ReleaseAll();
    }

    void WriteVersion(const std::string& appGit = "g1", int assetVersion = 3) {
        WriteFile(app("Version.json"),
                  fmt::format(R"({{"bigVersion":1,"assetVersion":{},"assetGit":"a","appVersion":2,)"
                              R"("appGit":"{}","branch":"main","buildType":"debug"}})",
                              assetVersion, appGit));
    }

    // Builds a pack at `out` holding `files` (name, contents) with the writer.
    void MakePack(const std::string& out, Files files) {
        TempDir src;
        for (const auto& [name, contents] : files) WriteFile(src / name, contents);
        std::filesystem::create_directories(std::filesystem::path(out).parent_path());
        QorFilePacker::Pack(src.path(), out);
    }
};

}  // namespace qor::test
