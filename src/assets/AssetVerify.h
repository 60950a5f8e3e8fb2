// Checking the bytes that the catalogue serves against the digests of the manifests that placed
// them: a damaged or missing file is found before a reader trips on it.
#pragma once

#include <cstdint>
#include <string>

#include "assets/AssetFileManager.h"

namespace qor {

struct AssetCheck {
    enum class Result {
        Intact,       // the bytes' digest is the entry's
        Damaged,      // the bytes' digest differs
        Missing,      // the file is not there, or its pack does not hold the asset
        Unreadable,   // the bytes are there but cannot be read whole (`problem` says why)
        NotOnDevice,  // location None: not downloaded yet, nothing to check
        NoDigest,     // the manifest gives no digest to check against
    };
    Result result = Result::Intact;
    std::string actual;        // the bytes' digest (Intact, Damaged); empty otherwise
    std::string problem;       // Missing, Unreadable: what is wrong, in words
    std::uint64_t bytes = 0;   // bytes hashed
};

// Reads the entry's bytes where the catalogue says they are (its own file, or its pack file at
// `offset` with the length of the pack's record) and compares their digest with `md5`, ignoring
// the letter case of the hexadecimal digits. Never throws for what it finds on disk.
AssetCheck VerifyAssetFile(const AssetFileManager::AssetFile& entry);

}  // namespace qor
