#include "app/HostCommands.h"

#include <exception>

#include <fmt/format.h>

#include "app/HostScenes.h"
#include "assets/AssetFileManager.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/ScriptsLoader.h"
#include "startup/WinCSLoading.h"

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

namespace {

// What outlives the engine in static state: dropped when a run ends, so a later run (or test)
// in the same process starts clean.
void ReleaseHostState() {
    ScriptsLoader::Destroy();
    DontDestroyOnLoadManager::Clear();
    AssetFileManager::Destroy();
    QorFilePacker::ReleaseAll();
}

}  // namespace

int RunGame(const RunOptions& options, std::ostream& err) {
    std::int64_t frames = 0;
    try {
        engine::EngineConfig config{options.host.appDir, options.host.dataDir, options.fixedDt,
                                    options.screenWidth, options.screenHeight};
        config.fonts = {WinCSLoading::kFontName};  // the fonts the game ships
        engine::Engine engine(std::move(config));
        RegisterHostScenes(engine);
        engine.LoadScene(0);
        frames = engine.Run(options.frames);
    } catch (const std::exception& e) {
        ReleaseHostState();
        err << "qorhost: " << e.what() << '\n';
        return 1;
    }
    ReleaseHostState();
    engine::Log::Info("qorhost: {} frames run", frames);
    return 0;
}

}  // namespace qor::app
