#include "app/HostCommands.h"

#include <exception>

#include <fmt/format.h>

#include "assets/AssetFileManager.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/Engine.h"

namespace qor::app {

int RunAssets(const HostOptions& options, std::ostream& out, std::ostream& err) {
    try {
        engine::Engine engine(engine::EngineConfig{options.appDir, options.dataDir});
        AssetFileManager::Init();
        for (const auto& entry : AssetFileManager::AllAssetFiles()) out << entry->ToString() << '\n';
        const Version& v = *AssetFileManager::GetVersion();
        out << fmt::format("Version {0}.{1}.{2} branch:{3} buildType:{4}\n", v.bigVersion, v.appVersion,
                           v.assetVersion, v.branch, v.buildType);
        AssetFileManager::Destroy();
        QorFilePacker::ReleaseAll();
        return 0;
    } catch (const std::exception& e) {
        AssetFileManager::Destroy();
        QorFilePacker::ReleaseAll();
        err << "qorhost: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace qor::app
