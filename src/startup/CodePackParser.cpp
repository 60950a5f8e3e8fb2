#include "startup/CodePackParser.h"

#include <algorithm>
#include <cctype>

#include "pack/QorFilePacker.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "startup/ReloadEvent.h"
#include "util/MD5Helper.h"

namespace qor {

using engine::Log;

namespace {

std::string AsciiUpper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

std::shared_ptr<CodePackParser> CodePackParser::Create(const std::string& baseCodePack,
                                                       const std::string& patchCodePack) {
    if (instance) return instance;
    instance = std::shared_ptr<CodePackParser>(new CodePackParser());
    if (!instance->Init(baseCodePack, patchCodePack)) {
        // The refused packs leave the reader cache too: a corrected patch downloaded to the same
        // path must be read afresh by the next attempt, not served from the stale reader.
        instance->Release();
        instance.reset();
        return nullptr;
    }
    ReloadEvent::Global().Subscribe([] {
        if (auto current = instance) current->Release();
    });
    return instance;
}

bool CodePackParser::Init(const std::string& baseCodePack, const std::string& patchCodePack) {
    basePack = QorFilePacker::FromFile(baseCodePack);
    if (patchCodePack.empty()) return true;
    patchPack = QorFilePacker::FromFile(patchCodePack);
    if (!patchPack) return true;  // the reader has logged it; the base serves alone

    const auto ext = patchPack->GetExtData();
    if (!ext) {
        Log::Error("取不到基础包MD5");
        return false;
    }
    const std::string patchBaseMd5(ext->begin(), ext->end());
    const std::string baseMd5 = md5(baseCodePack);
    if (AsciiUpper(patchBaseMd5) == AsciiUpper(baseMd5)) return true;
    Log::Error("基础包MD5与补丁包MD5不匹配 patchBaseMd5: {} baseMD5: {}", patchBaseMd5, baseMd5);
    return false;
}

std::string CodePackParser::md5(const std::string& fn) {
    std::optional<Bytes> bytes;
    const std::string package = engine::Engine::Get().streamingAssetsPath() + "/";
    try {
        bytes = fn.starts_with(package) ? IOEx::ReadAllBytesFromStreamingAssets(fn.substr(package.size()))
                                        : IOEx::ReadAllBytes(fn);
    } catch (const engine::PlatformError&) {
        // An empty digest tells the caller; a readable file never gives one.
    }
    return bytes ? SystemExt::MD5Helper::ComputeHash(std::span<const std::uint8_t>(*bytes)) : std::string();
}

std::optional<Bytes> CodePackParser::GetFile(const std::string& fn) {
    if (patchPack)
        if (auto bytes = patchPack->GetFile(fn)) return bytes;
    if (!basePack) return std::nullopt;
    return basePack->GetFile(fn);
}

void CodePackParser::Release() {
    if (basePack) {
        basePack->Release();
        basePack.reset();
    }
    if (patchPack) {
        patchPack->Release();
        patchPack.reset();
    }
    // A pair released late (after a newer one was made) must not end the newer one.
    if (instance.get() == this) instance.reset();  // may destroy *this: nothing follows
}

}  // namespace qor
