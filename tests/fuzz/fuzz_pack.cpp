// The pack reader on arbitrary bytes, through both of its data sources: the bytes are written
// once as an ordinary file and once inside the application package (read through the native
// asset-manager functions). Both readings must agree exactly, and each must agree with itself:
// a name's contents and offset with the extent of its lower-case spelling, before and after the
// source closes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/scene/Engine.h"

namespace {

constexpr std::size_t kMaxNames = 64;  // names looked up per input (a table may list many more)

// The reader's look-ups change the letter case of ASCII letters only.
std::string AsciiLower(std::string s) {
    for (char& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}
std::string AsciiUpper(std::string s) {
    for (char& c : s) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return s;
}

struct Reading {
    bool opened = false;
    std::vector<std::string> names;
    std::vector<std::optional<std::vector<std::uint8_t>>> files;  // per looked-up name
    std::vector<std::int64_t> offsets;
    std::optional<std::vector<std::uint8_t>> ext;
    bool operator==(const Reading&) const = default;
};

Reading Read(const std::string& path) {
    Reading r;
    const std::shared_ptr<qor::QorFilePacker> pack = qor::QorFilePacker::FromFile(path);
    if (!pack) return r;
    r.opened = true;
    r.names = pack->names();
    std::size_t parsed = 0;
    pack->ParseFiles([&](const std::string&) { ++parsed; });
    QOR_FUZZ_CHECK(parsed == r.names.size(), "ParseFiles told %zu of %zu names", parsed, r.names.size());

    std::vector<std::string> lookups(r.names.begin(), r.names.begin() + std::min(r.names.size(), kMaxNames));
    lookups.push_back("no such name");
    if (!r.names.empty()) lookups.push_back(AsciiUpper(r.names.front()));  // lookups ignore letter case
    for (const std::string& name : lookups) {
        std::optional<std::vector<std::uint8_t>> bytes = pack->GetFile(name);
        // Contents and offset are looked up lower-cased, the extent as the table spells a name
        // (the listing's view, which also reaches upper-case names of another writer). So a
        // name's contents and offset are those of the extent of its lower-case spelling, also
        // when the table holds both spellings ("GAME/ASSETS.BYTES" beside "game/assets.bytes").
        const auto extent = pack->entryExtent(AsciiLower(name));
        const std::int64_t offset = pack->getFileOffset(name);
        QOR_FUZZ_CHECK(offset < 0 || !pack->isOpened(), "the source stays open after getFileOffset");
        // The look-ups refuse a name holding a NUL byte; the listing's view does not.
        const bool refused = name.find('\0') != std::string::npos;
        QOR_FUZZ_CHECK(bytes.has_value() == (extent.has_value() && !refused),
                       "'%s' reads %s, its lower-case extent %s", name.c_str(), bytes ? "contents" : "nothing",
                       extent ? "exists" : "does not");
        if (bytes) {
            QOR_FUZZ_CHECK(extent->second == bytes->size() && extent->first == offset,
                           "contents, extent and offset of '%s' disagree", name.c_str());
            QOR_FUZZ_CHECK(offset >= 20, "offset %lld inside the header", static_cast<long long>(offset));
        }
        const auto reread = pack->GetFile(name);  // reopens the source
        QOR_FUZZ_CHECK(reread == bytes, "'%s' reads differently after the source closed", name.c_str());
        r.files.push_back(std::move(bytes));
        r.offsets.push_back(offset);
    }
    r.ext = pack->GetExtData();
    QOR_FUZZ_CHECK(pack->GetExtData() == r.ext, "the extra data reads differently the second time");
    pack->Release();
    QOR_FUZZ_CHECK(qor::QorFilePacker::FromFile(path) != pack, "a released pack is still cached");
    qor::QorFilePacker::ReleaseAll();
    return r;
}

struct Setup {
    std::string app = qor::fuzz::Scratch() + "/app";
    std::string plain = qor::fuzz::Scratch() + "/plain/input.pack";
    std::unique_ptr<qor::engine::Engine> engine = std::make_unique<qor::engine::Engine>(
        qor::engine::EngineConfig{.streamingAssetsPath = app, .persistentDataPath = qor::fuzz::Scratch() + "/data",
                                  .fixedDeltaTime = 0.125});
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qor::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qor::fuzz::WriteFile(setup.plain, bytes);
    qor::fuzz::WriteFile(setup.app + "/input.pack", bytes);
    const Reading viaFile = Read(setup.plain);
    const Reading viaPackage = Read(setup.app + "/input.pack");
    QOR_FUZZ_CHECK(viaFile == viaPackage, "the two data sources read the pack differently (opened %d / %d)",
                   viaFile.opened, viaPackage.opened);
    return 0;
}
