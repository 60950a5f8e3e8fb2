// The one read path of typed assets: a loader of prefabs, UI packages or any other asset type is
// handed a reader and an asset name, and never knows where the game keeps its files. The asset
// catalogue (assets/AssetFileManager.h, ReadAssetBytes) is the reader the game hands over; tests
// hand a map of names to bytes.
//
// Contract: the bytes of asset `name`, or none when there is no asset of that name; an asset that
// exists but cannot be read (a damaged pack, an unreadable file) throws PlatformError saying why.
//
// A new asset type: give its loader a `const AssetReader&` and the asset's name (as Prefab::Load
// and uikit::PackageRegistry::Load do), turn none into that type's "no such asset" error and the
// bytes into the type, with errors naming the asset; its Lua wrapper is then one line that passes
// AssetFileManager::ReadAssetBytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace qor::engine {

using AssetReader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view name)>;

}  // namespace qor::engine
