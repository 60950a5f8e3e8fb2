// The stand-alone overlay-install check: logs the installed version and, when the application
// build changed since the last run, records the new build and deletes the patch folder (the
// pack folder is left alone). Nothing in the host calls it; it is kept for native callers.
#pragma once

#include "assets/AssetRecords.h"

namespace qor {

class VersionCheck {
public:
    using Version = qor::Version;  // the same fields as the catalogue's version record

    // A missing or malformed "Version.json" throws engine::PlatformError naming the file.
    static void Run();

private:
    static Version LoadVersion();
};

}  // namespace qor
