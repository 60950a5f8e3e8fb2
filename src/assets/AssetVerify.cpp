/*
 * Checks one catalogue entry against the disk by hashing its bytes and comparing the result with
 * the manifest's MD5. VerifyAssetFile turns away entries with no location, then Locate resolves
 * the rest to a file, first byte and length, or to a finished failure that is returned as it is.
 * Single files and pack members therefore share the same hashing and comparing steps.
 */
#include "assets/AssetVerify.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "pack/QorFilePacker.h"
#include "platform/engine/core/Errors.h"
#include "util/IOEx.h"
#include "util/MD5Helper.h"

namespace qor {

namespace {

using AssetFile = AssetFileManager::AssetFile;

// The pack reader's look-ups lower-case ASCII letters only.
std::string PackName(std::string name) {
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
}

bool SameDigest(const std::string& a, const std::string& b) {
    // The four-iterator form returns false when the lengths differ, so a shortened digest never
    // matches; "9aF0" equals "9Af0". The unsigned char parameters keep toupper defined for bytes
    // above 127.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::toupper(x) == std::toupper(y);
    });
}

AssetCheck Fails(AssetCheck::Result result, std::string problem) {
    AssetCheck check;
    check.result = result;
    check.problem = std::move(problem);
    return check;
}

// Where the entry's bytes are: the file, the first byte and the length; or the check that
// failed on the way.
struct Place {
    std::string file;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

std::variant<Place, AssetCheck> Locate(const AssetFile& entry) {
    if (entry.type != AssetFileManager::FileType::Pack) {
        std::error_code ec;
        // The error_code overload does not throw; a status of type none makes exists false and so
        // ends as Missing.
        const auto status = std::filesystem::status(entry.path, ec);
        if (!std::filesystem::exists(status)) return Fails(AssetCheck::Result::Missing, "no such file");
        if (!std::filesystem::is_regular_file(status))
            return Fails(AssetCheck::Result::Unreadable, "not a file");
        const std::uintmax_t size = std::filesystem::file_size(entry.path, ec);
        if (ec) return Fails(AssetCheck::Result::Unreadable, ec.message());
        return Place{entry.path, 0, size};
    }
    if (!IOEx::ExistFile(entry.path))
        return Fails(AssetCheck::Result::Missing, "no such pack file");
    // Tested before the pack is opened, so a member known to be absent is Missing rather than an
    // offset mismatch below.
    if (entry.offset == std::numeric_limits<std::uint64_t>::max())
        return Fails(AssetCheck::Result::Missing, "the pack does not hold it");
    const std::shared_ptr<QorFilePacker> pack = QorFilePacker::FromFile(entry.path);
    if (!pack) return Fails(AssetCheck::Result::Unreadable, "the pack file does not open");
    const auto extent = pack->entryExtent(PackName(entry.name));
    if (!extent)
        return Fails(AssetCheck::Result::Unreadable,
                     "the pack has no readable record for it");
    // With 4096 in the catalogue and 8192 in the pack, hashing at the catalogue's offset would
    // cover the wrong bytes, so the check stops here.
    if (static_cast<std::uint64_t>(extent->first) != entry.offset)
        return Fails(AssetCheck::Result::Unreadable,
                     fmt::format("the pack holds it at offset {} (it changed after the catalogue was built)",
                                 extent->first));
    return Place{entry.path, entry.offset, extent->second};
}

}  // namespace

AssetCheck VerifyAssetFile(const AssetFile& entry) {
    // Must precede Locate, which would report an asset not yet downloaded as Missing.
    if (entry.location == AssetFileManager::Location::None) return Fails(AssetCheck::Result::NotOnDevice, {});
    auto located = Locate(entry);
    if (auto* failed = std::get_if<AssetCheck>(&located)) return std::move(*failed);
    const Place& place = std::get<Place>(located);
    AssetCheck check;
    try {
        check.actual = SystemExt::MD5Helper::ComputeFileRangeHash(place.file, place.first, place.length);
    } catch (const engine::PlatformError& e) {
        // The file can still vanish or fail after Locate has seen it; NotFound becomes Missing,
        // other platform errors Unreadable.
        return Fails(e.kind() == engine::ErrorKind::NotFound ? AssetCheck::Result::Missing
                                                             : AssetCheck::Result::Unreadable,
                     e.what());
    }
    check.bytes = place.length;
    // The hash and length are already stored, so a NoDigest result still carries them.
    if (entry.md5.empty())
        check.result = AssetCheck::Result::NoDigest;
    else
        check.result = SameDigest(check.actual, entry.md5) ? AssetCheck::Result::Intact : AssetCheck::Result::Damaged;
    return check;
}

}  // namespace qor
