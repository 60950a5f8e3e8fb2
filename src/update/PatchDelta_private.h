// Deltas of the hot update: what a manifest offers for a file, and where this device finds the
// file a delta applies to (the live patch folder's copy, or the application package's).
//
// A detail of the manifest may list "deltas": [{"from": MD5, "md5": MD5, "size": N, "url": U}],
// each a zstd delta (util/BinaryDelta.h) that turns the file whose digest is "from" into this
// detail's file; "md5" and "size" are the delta's own, "url" its published place below the
// server's base (files/<md5>/<name>.delta: its bytes never change). An updater that does not
// know the member fetches the whole file, as it always did.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assets/AssetRecords.h"
#include "platform/engine/core/JsonRecord.h"
#include "update/PatchUpdater_private.h"

namespace qor::update_private {

struct DeltaOffer {
    std::string from;       // digest of the file the delta applies to
    std::string md5;        // the delta's own digest
    std::int64_t size = -1;  // the delta's bytes
    std::string url;        // relative to the server's base
    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("from", &DeltaOffer::from), Member("md5", &DeltaOffer::md5),
                          Member("size", &DeltaOffer::size), Member("url", &DeltaOffer::url)};
    }
};
struct DetailDeltas {
    std::string name;
    std::vector<DeltaOffer> deltas;
    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("name", &DetailDeltas::name), Member("deltas", &DetailDeltas::deltas)};
    }
};
struct ManifestDeltas {
    std::vector<DetailDeltas> details;
    static constexpr auto JsonFields() { return std::tuple{engine::json::Member("details", &ManifestDeltas::details)}; }
};

// The delta rules, checked with the manifest's before anything is fetched: each delta has a
// source digest and a digest, a size from 0 to kMaxPatchBytes, and a url below the server's base
// as written. Throws UpdateError naming the delta. Returns the offers by file name.
std::map<std::string, std::vector<DeltaOffer>> CheckDeltas(const std::string& url, const ManifestDeltas& deltas);

// Where the bytes of a delta's source lie: `size` bytes of the file `path` from `offset`.
struct DeltaSource {
    std::string path;
    std::uint64_t offset = 0, size = 0;
    const char* kind = "live";  // "live" (the patch folder's) or "shipped" (the application package's)
};
struct DeltaChoice {
    DeltaOffer offer;
    DeltaSource source;
};

// The sources this device holds: each file of the live version at its size (by the live
// manifest's digest), and each asset of the application package in `appDir` (by its catalogue's
// digest: a single asset's file, or its record inside an in-application pack file). The result's
// digest is checked after the apply, so a source whose bytes differ from its digest costs a
// fallback, never a wrong file. Used by the worker only.
class DeltaSources {
public:
    DeltaSources(const Folders& f, const std::optional<PatchAssetInfo>& live, std::string appDir);
    // The first offer, smaller than the file itself (`fileSize`), whose source this device has;
    // none when it has none of them.
    std::optional<DeltaChoice> Choose(const std::string& name, std::int64_t fileSize,
                                      const std::vector<DeltaOffer>& offers);

private:
    std::optional<DeltaSource> Shipped(const std::string& name, const std::string& md5);
    void ReadPackage();

    std::map<std::string, std::pair<std::string, DeltaSource>> live_;  // name -> digest, place
    std::string appDir_;
    bool packageRead_ = false;
    struct ShippedAsset {
        std::string md5, pack;
        bool inPackFile = false;
    };
    std::map<std::string, ShippedAsset> shipped_;  // the package's assets, the last pack listing one wins
};

// Where a delta of `name` is staged while it is fetched: beside the file, under a name no asset
// can have (the update's temporary names end in ".tmp").
inline std::string DeltaPath(const std::string& staged) { return staged + ".delta.tmp"; }

}  // namespace qor::update_private
