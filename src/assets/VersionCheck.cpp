#include "assets/VersionCheck.h"

#include "assets/AssetFileManager.h"
#include "assets/InstalledBuild.h"

namespace qor {

VersionCheck::Version VersionCheck::LoadVersion() { return ReadPackageRecord<Version>("Version.json"); }

void VersionCheck::Run() {
    const Version v = LoadVersion();
    installed_build::LogVersionInApp(v);
    if (!installed_build::RecordIfChanged(v.appGit)) return;
    installed_build::DeleteFolderIfPresent(AssetFileManager::PATCH_DIR(), "覆盖安装,删除更新目录");
}

}  // namespace qor
