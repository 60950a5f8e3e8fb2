// Native asset-manager functions: read-only access to the files of the application package,
// named relative to its streaming assets. Here the package is a folder (the current engine's
// streaming-assets path, which the engine hands over as the package folder below); a file is
// mapped into memory when opened, so a read hands out a pointer into the mapping without copying.
//
// Contract the readers rely on:
//   asset_mgr_open      non-zero handle, or 0 when the asset does not exist (also for an absolute
//                       name, a ".." segment, a folder, or when no engine exists)
//   asset_mgr_filesize  total size in bytes
//   asset_mgr_seek      the next read starts at that absolute position (clamped to the size)
//   asset_mgr_read      delivers at most `count` bytes at the position and advances it; *out points
//                       at them, valid until the next call on the handle; 0 at the end, -1 on a bad call
//   asset_mgr_close     releases the handle (0 is ignored)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
std::intptr_t asset_mgr_open(const char* fn);
std::int64_t asset_mgr_filesize(std::intptr_t handle);
void asset_mgr_seek(std::intptr_t handle, std::int64_t offset);
std::int32_t asset_mgr_read(std::intptr_t handle, const void** out, std::int32_t count);
void asset_mgr_close(std::intptr_t handle);
}

namespace qor::engine {

// The application package's folder: the current engine's streaming-assets path, set by the
// engine when it is created and cleared when it ends (scene/Engine.h). None while no engine
// exists. Any thread.
std::optional<std::string> PackageFolder();
void SetPackageFolder(std::optional<std::string> folder);

}  // namespace qor::engine
