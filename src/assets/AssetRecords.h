// The records of the three manifests the catalogue reads, and the reader that names the file
// in every error.
//
// All three files are UTF-8 JSON holding one object. Member names are the field names below,
// letter case included; other members are ignored; a missing (or null) member leaves the
// field at its default (0, empty text, empty array); enumerations are integers.
//
// "Version.json" (application package) -> Version
//   bigVersion    int32   major version; first number of the logged version
//   assetVersion  int32   asset version of the build; third number
//   assetGit      text    revision of the assets
//   appVersion    int32   application version; second number
//   appGit        text    revision of the application build; identifies an install
//   branch        text    build branch
//   buildType     text    build type
//
// "AssetPackInfo.json" (application package) -> AssetPackInfo
//   bigVersion, assetVersion, appVersion   int32, as in Version
//   inAppPacks    [text]            packs shipped inside the application package
//   packs         [AssetPackDetail] every pack of the game, in manifest order:
//     name  text; md5 text (digest of the pack file); size int64 (bytes of the pack file);
//     tag   AssetPackTag (0 Base, 1 Other); type AssetPackType (0 Pack, 1 Single, 2 PackAndSingle);
//     details [AssetDetail]: name text (asset name), md5 text, size int64
//
// "PatchAssetInfo.json" (patch folder) -> PatchAssetInfo
//   bigVersion int32; assetVersion int32 (the asset version the patch brings);
//   details [PatchAssetDetail]: name text (asset name = path below the patch folder),
//                               md5 text, size int64, ver int32
//   The hot update's own members (read by PatchUpdater, ignored by the catalogue):
//   downgrade        bool   the server sends devices back to this older asset version (never one
//                           older than the application package's own); absent: false
//   madeAt           int64  when the patch set was made, seconds since 1970-01-01 UTC (absent: 0);
//                           a manifest made before the newest one an install accepted is refused
//   baseCodePackMd5  text   MD5 of the base code pack "Lua/lua_base.pack" the patch code pack was
//                           built against (32 hexadecimal digits, either case); absent: unchecked
//   expiresAt, rollout, revoked, and a detail's url and deltas: described in update/PatchUpdater.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/engine/core/JsonRecord.h"

namespace qor {

struct Version {
    std::int32_t bigVersion = 0;
    std::int32_t assetVersion = 0;
    std::string assetGit;
    std::int32_t appVersion = 0;
    std::string appGit;
    std::string branch;
    std::string buildType;

    Version() = default;
    Version(const Version&) = default;  // copies all seven fields
    Version& operator=(const Version&) = default;

    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("bigVersion", &Version::bigVersion), Member("assetVersion", &Version::assetVersion),
                          Member("assetGit", &Version::assetGit),     Member("appVersion", &Version::appVersion),
                          Member("appGit", &Version::appGit),         Member("branch", &Version::branch),
                          Member("buildType", &Version::buildType)};
    }
};

enum class AssetPackTag : std::int32_t { Base = 0, Other = 1 };
enum class AssetPackType : std::int32_t {
    Pack = 0,           // delivered as one pack file
    Single = 1,         // its assets are delivered as separate files
    PackAndSingle = 2,  // either way
};

struct AssetDetail {
    std::string name;
    std::string md5;
    std::int64_t size = 0;  // bytes

    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("name", &AssetDetail::name), Member("md5", &AssetDetail::md5),
                          Member("size", &AssetDetail::size)};
    }
};

struct AssetPackDetail {
    std::string name;
    std::string md5;
    std::int64_t size = 0;  // bytes of the pack file
    AssetPackTag tag = AssetPackTag::Base;
    AssetPackType type = AssetPackType::Pack;
    std::vector<AssetDetail> details;

    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("name", &AssetPackDetail::name), Member("md5", &AssetPackDetail::md5),
                          Member("size", &AssetPackDetail::size), Member("tag", &AssetPackDetail::tag),
                          Member("type", &AssetPackDetail::type), Member("details", &AssetPackDetail::details)};
    }
};

struct AssetPackInfo {
    std::int32_t bigVersion = 0;
    std::int32_t assetVersion = 0;
    std::int32_t appVersion = 0;
    std::vector<std::string> inAppPacks;
    std::vector<AssetPackDetail> packs;

    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("bigVersion", &AssetPackInfo::bigVersion),
                          Member("assetVersion", &AssetPackInfo::assetVersion),
                          Member("appVersion", &AssetPackInfo::appVersion),
                          Member("inAppPacks", &AssetPackInfo::inAppPacks), Member("packs", &AssetPackInfo::packs)};
    }
};

struct PatchAssetDetail {
    std::string name;
    std::string md5;
    std::int64_t size = 0;
    std::int32_t ver = 0;

    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("name", &PatchAssetDetail::name), Member("md5", &PatchAssetDetail::md5),
                          Member("size", &PatchAssetDetail::size), Member("ver", &PatchAssetDetail::ver)};
    }
};

struct PatchAssetInfo {
    std::int32_t bigVersion = 0;
    std::int32_t assetVersion = 0;
    std::vector<PatchAssetDetail> details;

    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("bigVersion", &PatchAssetInfo::bigVersion),
                          Member("assetVersion", &PatchAssetInfo::assetVersion),
                          Member("details", &PatchAssetInfo::details)};
    }
};

// Reads a record from a file of the application package ("Version.json", "AssetPackInfo.json").
// A missing file is a NotFound error, an empty file or text of the wrong shape an
// InvalidArgument error; every message starts with the file's location.
template <engine::json::Record T>
T ReadPackageRecord(const std::string& relName);

// The text of a file of the application package; NotFound naming its location when missing.
std::string ReadPackageText(const std::string& relName);
// Parses `text` read from `where`; errors as for ReadPackageRecord.
[[noreturn]] void ThrowRecordError(const std::string& where, const std::string& what);
std::string PackageLocation(const std::string& relName);

template <engine::json::Record T>
T ReadPackageRecord(const std::string& relName) {
    const std::string text = ReadPackageText(relName);
    std::optional<T> rec;
    try {
        rec = engine::json::FromJson<T>(text);
    } catch (const engine::json::JsonError& e) {
        ThrowRecordError(PackageLocation(relName), e.what());
    }
    if (!rec) ThrowRecordError(PackageLocation(relName), "the file is empty");
    return std::move(*rec);
}

}  // namespace qor
