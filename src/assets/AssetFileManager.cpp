/*
 * Keeps the asset catalogue, a map from asset name to the pack, single file or patch file that
 * holds its bytes, and reads assets through it. Init reads the shipped version, deletes an older
 * build's downloads, lays out the entries from the application manifest and puts the patch folder
 * over them. Later the download notifications redirect entries to the new files, so the next read
 * goes there. Init has to come first: ReadBytes throws without a catalogue, and UpdateAssetVersion
 * writes to the version that Init creates.
 */
#include "assets/AssetFileManager.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>
#include <simdjson.h>

#include "assets/InstalledBuild.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/PathText.h"
#include "platform/engine/core/Prefs.h"
#include "platform/engine/scene/Engine.h"
#include "util/IOEx.h"

namespace qor {

using engine::Log;

namespace {

constexpr const char* kVersionFile = "Version.json";
constexpr const char* kAssetPackInfoFile = "AssetPackInfo.json";
// Looked up in the patch folder, while the two records above are read with ReadPackageRecord.
constexpr const char* kPatchAssetInfoFile = "PatchAssetInfo.json";
// Stands in an entry's packName once a patch has placed it. The download notifications go by it to
// leave patched entries alone, so a pack in the manifest must not bear this name.
constexpr const char* kPatchPackName = "Patch";

// A name holding a NUL byte names no asset: it would reach the file of the name before the NUL.
// Logs the refusal and gives true for such a name.
bool RefusedName(const char* op, const std::string& name) {
    if (!engine::HoldsNul(name)) return false;
    Log::Error("{}", engine::NulRefusal(op, "name", name));
    return true;
}

// Being noreturn, it may end the catch block of ReadAssetBytes, where no value is returned.
[[noreturn]] void ThrowUnreadable(const AssetFileManager::AssetFile& file, std::string_view why) {
    engine::ThrowError(engine::ErrorKind::IO,
                       fmt::format("asset '{}' could not be read from {} (pack {}): {}; `qorhost assets --verify` "
                                   "checks the files",
                                   file.name, file.path, file.packName, why));
}

}  // namespace

// ---- entry text and folders ------------------------------------------------------------

const char* AssetFileManager::FileTypeName(FileType t) noexcept {
    // There is no default case: a value outside the enumeration falls out of the switch, and the
    // null result tells EnumText to print the number.
    switch (t) {
        case FileType::Pack: return "Pack";
        case FileType::Single: return "Single";
    }
    return nullptr;
}

const char* AssetFileManager::LocationName(Location l) noexcept {
    switch (l) {
        case Location::None: return "None";
        case Location::App: return "App";
        case Location::Local: return "Local";
    }
    return nullptr;
}

namespace {

// A member name, or the plain number for a value outside the enumeration (scripts may set one).
template <typename E>
std::string EnumText(const char* name, E value) {
    // FileType::Pack gives "Pack"; a value of 7, which has no name, gives "7".
    return name ? std::string(name) : std::to_string(static_cast<std::int32_t>(value));
}

}  // namespace

// The offset is printed unsigned, so an asset that its pack does not hold shows as
// 18446744073709551615, not as -1.
std::string AssetFileManager::AssetFile::ToString() const {
    return fmt::format("name:{0} path:{1} packName:{2} type:{3} md5:{4} location:{5} offset:{6}", name, path,
                       packName, EnumText(FileTypeName(type), type), md5, EnumText(LocationName(location), location),
                       offset);
}

// The folder functions all end in a slash, because callers append names to them directly. They ask
// the engine at each call, so an Engine must exist.
std::string AssetFileManager::LOCAL_DIR() { return engine::Engine::Get().persistentDataPath() + "/"; }
std::string AssetFileManager::INSTALL_DIR() { return engine::Engine::Get().streamingAssetsPath() + "/"; }
std::string AssetFileManager::PATCH_DIR() { return LOCAL_DIR() + "Patch/"; }
std::string AssetFileManager::PACK_DIR() { return LOCAL_DIR() + "Pack/"; }

// ---- Init and Destroy ------------------------------------------------------------------

void AssetFileManager::Init() {
    // Raised first in each method here that may place or move entries, even if the call then
    // refuses the name or finds no file. An unchanged number thus means that no such call came in
    // between.
    ++_revision;
    // The order matters: the build check needs appGit from the version record, and the catalogue
    // must look at the download folders after an old build's files are gone.
    InitVersion();
    CheckOverlayInstallation();
    InitAssetFile();
}

void AssetFileManager::InitVersion() {
    _versionInApp = std::make_shared<Version>(ReadPackageRecord<Version>(kVersionFile));
    // A copy, not a second pointer to the same record: patches change assetVersion here, while
    // _versionInApp keeps the shipped number that DropPatchFolder goes back to.
    _version = std::make_shared<Version>(*_versionInApp);
    installed_build::LogVersionInApp(*_versionInApp);
}

void AssetFileManager::CheckOverlayInstallation() {
    // Cleared at every Init, so that a delete that failed in an earlier one does not go on hiding
    // the downloads.
    _oldDownloadsLeft = false;
    const std::string& appGit = _versionInApp->appGit;
    // With the same build as last time the downloads still fit, and they all stay.
    if (!installed_build::BuildChanged(appGit)) return;
    // The folders go first and the build is recorded last (see BuildChanged). A delete that
    // fails does not stop the start: the rest still go, the catalogue then ignores the download
    // folders (the shipped version plays), and the unrecorded build makes the next start retry.
    std::string failure;
    // Runs one delete and keeps the message of the first failure for the log. Only PlatformError
    // is held back; another exception still ends Init.
    auto attempt = [&](auto&& remove) {
        try {
            remove();
        } catch (const engine::PlatformError& e) {
            if (failure.empty()) failure = e.what();
        }
    };
    attempt([] { installed_build::DeleteFolderIfPresent(PATCH_DIR(), "覆盖安装,删除更新目录"); });
    attempt([] { installed_build::DeleteFolderIfPresent(PACK_DIR(), "覆盖安装,删除分包目录"); });
    // The update's staged and previous versions belong to the old build as well.
    const std::string local = LOCAL_DIR();
    attempt([&] {
        installed_build::DeleteFolderIfPresent(local + std::string(STAGING_FOLDER),
                                               "AssetFileManager: a new build, the staged patch version goes");
    });
    attempt([&] {
        installed_build::DeleteFolderIfPresent(local + std::string(PREVIOUS_FOLDER),
                                               "AssetFileManager: a new build, the previous patch version goes");
    });
    attempt([&] { IOEx::FileDelete(local + std::string(PATCH_STATE_FILE)); });
    if (!failure.empty()) {
        _oldDownloadsLeft = true;
        Log::Error("AssetFileManager: the old build's download folders are not all deleted ({}); this start plays "
                   "the shipped version and the next start deletes them again",
                   failure);
        return;
    }
    installed_build::RecordBuild(appGit);
}

void AssetFileManager::InitAssetFile() {
    const AssetPackInfo info = ReadPackageRecord<AssetPackInfo>(kAssetPackInfoFile);
    BuildFromManifest(info);
    // The patch goes on after the manifest, because it is compared with the manifest's entries and
    // then overrides them.
    if (!_oldDownloadsLeft && IOEx::ExistDir(PATCH_DIR())) ApplyPatchFolder();
    Log::Info("AssetFileManager.Init {0} assets, {1} packs open, {2} packs to download, asset version {3}",
              _fileDict->size(), _packerHandleDict->size(), _notExsitPackList.size(), _version->assetVersion);
}

// Builds everything anew, both at start-up and when a patch is dropped. Entries handed out earlier
// stay valid for their holders, but are no longer part of the catalogue and will not be updated.
void AssetFileManager::BuildFromManifest(const AssetPackInfo& info) {
    _fileDict = std::make_unique<FileDict>();
    _packerHandleDict = std::make_unique<PackerHandleDict>();
    // Emptied because this may be a second build: the names are appended below and would otherwise
    // appear twice.
    _notExsitPackList.clear();
    const std::unordered_set<std::string> inApp(info.inAppPacks.begin(), info.inAppPacks.end());
    const std::string installDir = INSTALL_DIR();
    const std::string packDir = PACK_DIR();

    size_t assetCount = 0;
    // Summed up front so that the map is sized once. An asset name listed in two packs makes the
    // sum a little too high, which does no harm.
    for (const AssetPackDetail& p : info.packs) assetCount += p.details.size();
    _fileDict->reserve(assetCount);

    for (const AssetPackDetail& pack : info.packs) {
        const bool packInApp = inApp.contains(pack.name);
        // PackAndSingle counts as a pack here, but if no pack file can be used its assets fall
        // back to single files below. A pack of another type never gets a handle or a place in the
        // list of packs to download.
        if (pack.type == AssetPackType::Pack || pack.type == AssetPackType::PackAndSingle) {
            const std::string file = pack.name + std::string(PACK_FILE_SUFFIX);
            if (packInApp) {
                const std::string path = installDir + file;
                // A shipped pack that does not open stops the build with an error, since the
                // scripts have no way to fetch it; a downloaded one is merely marked for download
                // again.
                auto packer = QorFilePacker::FromFile(path);
                if (!packer)
                    engine::ThrowError(engine::ErrorKind::NotFound,
                                       fmt::format("{}: the in-application pack cannot be opened", path));
                (*_packerHandleDict)[pack.name] = AssetPackerHandle{pack.name, path, std::move(packer), Location::App};
            } else if (const std::string path = packDir + file; !_oldDownloadsLeft && IOEx::ExistFile(path)) {
                // A downloaded pack that does not open (damaged on disk) is treated as not
                // downloaded: no entry may point into it, and the scripts fetch it again.
                if (auto packer = QorFilePacker::FromFile(path))
                    (*_packerHandleDict)[pack.name] =
                        AssetPackerHandle{pack.name, path, std::move(packer), Location::Local};
                else
                    _notExsitPackList.push_back(pack.name);
            } else {
                // Also taken when the file exists but _oldDownloadsLeft is set, as it may belong
                // to the old build.
                _notExsitPackList.push_back(pack.name);
            }
        }

        // Looked up once per pack: a handle means that all its assets are read from the pack file,
        // none means that each has a file of its own.
        const auto handle = _packerHandleDict->find(pack.name);
        for (const AssetDetail& asset : pack.details) {
            // If two packs list the same asset name, the later pack's entry replaces the earlier
            // one in the map.
            auto entry = std::make_shared<AssetFile>();
            entry->name = asset.name;
            entry->packName = pack.name;
            entry->md5 = asset.md5;
            if (handle != _packerHandleDict->end()) {
                entry->type = FileType::Pack;
                entry->path = handle->second.path;
                entry->location = handle->second.loacation;
                // -1 from the reader (name not in the pack) becomes all bits set.
                entry->offset = static_cast<std::uint64_t>(handle->second.packer->getFileOffset(asset.name));
            } else {
                entry->type = FileType::Single;
                if (packInApp) {
                    entry->path = installDir + pack.name + "/" + asset.name;
                    entry->location = Location::App;
                } else {
                    // The path is set even when no file is there yet. For asset "a.png" of pack
                    // "ui" it is "ui/a.png" in the Pack folder, where OnSingleAssetFileDownloaded
                    // expects it too; location None marks it as absent.
                    entry->path = packDir + pack.name + "/" + asset.name;
                    entry->location =
                        !_oldDownloadsLeft && IOEx::ExistFile(entry->path) ? Location::Local : Location::None;
                }
            }
            (*_fileDict)[asset.name] = std::move(entry);
        }
    }
}

void AssetFileManager::ApplyPatchFolder() {
    const std::string patchDir = PATCH_DIR();
    const std::string manifestPath = patchDir + kPatchAssetInfoFile;
    auto dropPatchFolder = [](const std::string& logLine) { DeletePatchFolder(logLine); };

    // Without its manifest nothing tells which files the patch consists of, so the folder is
    // removed and the manifest's entries stand.
    if (!IOEx::ExistFile(manifestPath)) return dropPatchFolder("删除Patch目录 patchAssetInfo不存在");

    std::optional<PatchAssetInfo> patch;
    try {
        patch = engine::json::FromJson<PatchAssetInfo>(IOEx::ReadAllText(manifestPath));
    } catch (const engine::PlatformError& e) {
        // Unreadable or of the wrong shape: the same as text that is not JSON.
        Log::Info("{}: {}", manifestPath, e.what());
    }
    if (!patch) return dropPatchFolder("删除Patch目录 patchAssetInfo解析失败");

    // Two passes: the first checks the whole patch and collects what to change, the second changes
    // it. A missing file found late in the list thus drops the patch before any entry has been
    // touched, and no mixture of two versions arises.
    std::vector<const PatchAssetDetail*> toApply;
    for (const PatchAssetDetail& d : patch->details) {
        const auto it = _fileDict->find(d.name);
        // An asset that is on the device with the same digest needs no patch file, so its absence
        // from the folder is no fault. With location None the digest alone is not enough, because
        // there are no bytes to read.
        if (it != _fileDict->end() && it->second->location != Location::None && it->second->md5 == d.md5) continue;
        // A name that would leave the patch folder counts as a missing file.
        const std::string path = patchDir + d.name;
        if (!installed_build::IsContainedName(d.name) || !IOEx::ExistFile(path))
            return dropPatchFolder("删除Patch目录 文件不存在path " + path);
        toApply.push_back(&d);
    }
    for (const PatchAssetDetail* d : toApply) OnPatchAssetFileDownloaded(d->name, d->md5);
    // Set last, so the patch's version number is in force only once its entries are placed.
    _version->assetVersion = patch->assetVersion;
}

void AssetFileManager::DeletePatchFolder(const std::string& logLine) {
    Log::Info("{}", logLine);
    // The folder may be absent, for instance when a patch is dropped that never placed a file.
    if (IOEx::ExistDir(PATCH_DIR())) IOEx::DirDelete(PATCH_DIR(), true);
}

void AssetFileManager::DropPatchFolder(const std::string& logLine) {
    ++_revision;
    DeletePatchFolder(logLine);
    // Before Init or after Destroy there is no catalogue to put back, and deleting the folder is
    // all there is to do.
    if (!_fileDict) return;
    // The same build as at start-up, now without the patch folder: every entry the patch placed
    // or replaced is back to where the application manifest puts it.
    BuildFromManifest(ReadPackageRecord<AssetPackInfo>(kAssetPackInfoFile));
    // The number has to go back along with the entries, or the shipped files would run under the
    // patch's version.
    _version->assetVersion = _versionInApp->assetVersion;
}

void AssetFileManager::Destroy() {
    ++_revision;
    _fileDict.reset();
    if (_packerHandleDict) {
        // FromFile caches readers, so they are released by hand; dropping the handles alone would
        // not end a cached one.
        for (auto& [name, handle] : *_packerHandleDict)
            if (handle.packer) handle.packer->Release();
    }
    _packerHandleDict.reset();
}

// ---- look-ups and notifications ----------------------------------------------------------

std::optional<std::vector<std::uint8_t>> AssetFileManager::ReadAssetBytes(std::string_view name) {
    // The two kinds of failure differ for the caller: nullopt means that the catalogue has no such
    // name, while an entry whose bytes cannot be had throws.
    const std::shared_ptr<AssetFile> file = GetAssetFile(std::string(name));
    if (!file) return std::nullopt;
    if (file->type == FileType::Pack) {
        // The pack is opened by the entry's own path, not through _packerHandleDict, so the read
        // follows wherever the last notification pointed the entry.
        const std::shared_ptr<QorFilePacker> pack = QorFilePacker::FromFile(file->path);
        if (!pack) ThrowUnreadable(*file, "the pack file does not open");
        std::optional<std::vector<std::uint8_t>> bytes = pack->GetFile(file->name);
        // A negative offset means that the pack's table lacks the name; otherwise the name is
        // there and reading its bytes failed.
        if (!bytes)
            ThrowUnreadable(*file, pack->getFileOffset(file->name) < 0
                                       ? "the pack file does not hold it"
                                       : "its bytes in the pack file cannot be read (the log says why)");
        return bytes;
    }
    try {
        return IOEx::ReadAllBytes(file->path);
    } catch (const std::exception& e) {
        // Location is consulted only after the read has failed, so a file that has arrived but was
        // not yet announced can still be read.
        if (file->location == Location::None)
            ThrowUnreadable(*file, "it is not on this device yet: the scripts download its pack first");
        ThrowUnreadable(*file, e.what());
    }
}

std::vector<std::uint8_t> AssetFileManager::ReadBytes(const std::string& name) {
    // Tested here because ReadAssetBytes gives nullopt for a missing catalogue too, and the script
    // would be told that the name is wrong.
    if (!_fileDict)
        throw std::runtime_error(fmt::format("asset '{}' cannot be read: the asset catalogue is not built yet "
                                             "(start-up builds it before the scripts run)", name));
    std::optional<std::vector<std::uint8_t>> bytes = ReadAssetBytes(name);
    if (!bytes)
        throw std::runtime_error(fmt::format("asset '{}' is not in the asset catalogue: names are exact, letter "
                                             "case and folders included (`qorhost assets` lists them)", name));
    // The return type is the vector and not the optional, so without the move the bytes would be
    // copied.
    return std::move(*bytes);
}

std::string AssetFileManager::ReadText(const std::string& name) {
    const std::vector<std::uint8_t> bytes = ReadBytes(name);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The mark takes three bytes: a file of 8 bytes that starts with it gives 5 bytes of text. A
    // shorter or empty file simply does not match.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // the byte-order mark
    if (!simdjson::validate_utf8(text.data(), text.size()))
        throw std::runtime_error(fmt::format("asset '{}' is not UTF-8 text: read it with AssetFileManager.ReadBytes",
                                             name));
    return std::string(text);
}

std::shared_ptr<AssetFileManager::AssetFile> AssetFileManager::GetAssetFile(const std::string& name) {
    if (RefusedName("AssetFileManager.GetAssetFile", name) || !_fileDict) return nullptr;
    const auto it = _fileDict->find(name);
    // The caller shares the live entry: a later download notification changes the path and
    // location in the object it already holds.
    return it == _fileDict->end() ? nullptr : it->second;
}

void AssetFileManager::OnPatchAssetFileDownloaded(const std::string& name, const std::string& md5) {
    ++_revision;
    if (RefusedName("AssetFileManager.OnPatchAssetFileDownloaded", name)) return;
    const std::string path = PATCH_DIR() + name;
    // A name that would leave the patch folder is treated like a file that is not there.
    if (!installed_build::IsContainedName(name) || !IOEx::ExistFile(path)) {
        Log::Info("Patch文件不存在 {}", name);
        return;
    }
    // A download announced before the catalogue exists still gets its entry; a later Init builds
    // the map anew and takes the file up from the patch folder.
    if (!_fileDict) _fileDict = std::make_unique<FileDict>();
    // The look-up inserts an empty slot for an unknown name, which is how a patch adds assets that
    // the manifest does not list. The existing file was checked first, so no empty slot is left
    // behind.
    std::shared_ptr<AssetFile>& slot = (*_fileDict)[name];
    if (!slot) {
        slot = std::make_shared<AssetFile>();
        slot->name = name;
    }
    slot->path = path;
    slot->md5 = md5;
    // Replaces the name of the original pack, so that a later download of that pack passes this
    // entry by.
    slot->packName = kPatchPackName;
    slot->type = FileType::Single;
    slot->location = Location::Local;
    // An offset into the former pack means nothing for a file of its own.
    slot->offset = 0;
    Log::Info("AssetFileManager.OnPatchAssetFileDownloaded {}", slot->ToString());
}

void AssetFileManager::OnSingleAssetFileDownloaded(const std::string& name) {
    ++_revision;
    if (RefusedName("AssetFileManager.OnSingleAssetFileDownloaded", name)) return;
    const std::shared_ptr<AssetFile> entry = GetAssetFile(name);
    // Both names become part of the path below, so both must stay inside the Pack folder.
    if (!entry || !installed_build::IsContainedName(name) || !installed_build::IsContainedName(entry->packName)) {
        Log::Info("AssetFileManager.OnSingleAssetFileDownloaded no such asset {}", name);
        return;
    }
    // The patch's file takes precedence over the pack's own copy, even if that copy arrives later.
    if (entry->packName == kPatchPackName) {
        Log::Info("文件有Patch，跳过 {}", name);
        return;
    }
    // An entry that is read from an open pack gains nothing from a single copy and keeps its pack
    // path and offset.
    if (entry->type == FileType::Pack) {
        Log::Info("Pack已经下载好，跳过 {}", name);
        return;
    }
    entry->location = Location::Local;
    entry->type = FileType::Single;
    // The same layout as in BuildFromManifest, so the next start finds this file again.
    entry->path = PACK_DIR() + entry->packName + "/" + entry->name;
    Log::Info("AssetFileManager.OnSingleAssetFileDownloaded {}", entry->ToString());
}

void AssetFileManager::OnAssetPackDownloaded(const std::string& packName) {
    ++_revision;
    if (RefusedName("AssetFileManager.OnAssetPackDownloaded", packName)) return;
    const std::string path = PACK_DIR() + packName + std::string(PACK_FILE_SUFFIX);
    if (!installed_build::IsContainedName(packName) || !IOEx::ExistFile(path)) {
        Log::Info("Pack文件不存在 {}", packName);
        return;
    }
    if (!_packerHandleDict) _packerHandleDict = std::make_unique<PackerHandleDict>();
    // A pack downloaded again over the same path must be read afresh: the cached reader's
    // table describes the old file, and its offsets would point into the new one.
    if (auto old = _packerHandleDict->find(packName); old != _packerHandleDict->end() && old->second.path == path)
        old->second.packer->Release();
    auto packer = QorFilePacker::FromFile(path);
    // On failure the entries stay as they were, and a pack still listed for download remains
    // listed, so it can be fetched again.
    if (!packer) {
        Log::Error("AssetFileManager.OnAssetPackDownloaded {} does not open as a pack: {}", packName, path);
        return;
    }
    (*_packerHandleDict)[packName] = AssetPackerHandle{packName, path, packer, Location::Local};
    if (_fileDict) {
        for (auto& [name, entry] : *_fileDict) {
            // Patched entries carry the name "Patch" and are skipped here, so a pack that arrives
            // after a patch does not bring older content back.
            if (entry->packName != packName) continue;
            entry->location = Location::Local;
            entry->type = FileType::Pack;
            entry->path = path;
            // Each offset is asked from the new reader, since the assets may lie elsewhere in this
            // file than in the previous one.
            entry->offset = static_cast<std::uint64_t>(packer->getFileOffset(entry->name));
        }
    }
    // Has no effect if the pack was not listed, as when it is downloaded a second time.
    std::erase(_notExsitPackList, packName);
    Log::Info("AssetFileManager.OnAssetPackDownloaded {}", packName);
}

// Changes the running version only; the shipped number in _versionInApp stays for DropPatchFolder.
void AssetFileManager::UpdateAssetVersion(std::int32_t assetVersion) { _version->assetVersion = assetVersion; }

std::vector<std::shared_ptr<const AssetFileManager::AssetFile>> AssetFileManager::AllAssetFiles() {
    std::vector<std::shared_ptr<const AssetFile>> all;
    if (!_fileDict) return all;
    all.reserve(_fileDict->size());
    for (const auto& [name, entry] : *_fileDict) all.push_back(entry);
    // The map has no useful order of its own; sorting by name makes two listings of the same
    // catalogue come out alike.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
    return all;
}

}  // namespace qor
