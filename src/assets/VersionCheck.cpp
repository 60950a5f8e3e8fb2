#include "assets/VersionCheck.h"

#include "assets/AssetFileManager.h"
#include "assets/InstalledBuild.h"

namespace qor {

VersionCheck::Version VersionCheck::LoadVersion() { return ReadPackageRecord<Version>("Version.json"); }

void VersionCheck::Run() {
    const Version v = LoadVersion();
    installed_build::LogVersionInApp(v);
    if (!installed_build::BuildChanged(v.appGit)) return;
    // The patches of the old build go first, the new build is recorded last.
    installed_build::DeleteFolderIfPresent(AssetFileManager::PATCH_DIR(), "覆盖安装,删除更新目录");
    installed_build::RecordBuild(v.appGit);
}

}  // namespace qor
