// The asset catalogue: for every asset name, where its bytes are on this device (the
// application package, a pack file or single file in the pack folder, or the patch folder).
// Built at start-up from "Version.json", "AssetPackInfo.json" and the patch folder's
// "PatchAssetInfo.json" (formats in assets/AssetRecords.h); main thread only.
//
// Folder layout:
//   INSTALL_DIR  "Version.json", "AssetPackInfo.json", in-application packs as <pack>.pack,
//                in-application single assets as <pack>/<asset name>
//   PACK_DIR     downloaded packs as <pack>.pack, downloaded single assets as <pack>/<asset name>
//   PATCH_DIR    "PatchAssetInfo.json" and every patched asset at <asset name>
// Precedence after Init: the patch folder over everything, then a pack file (in the
// application, else downloaded), then single files (in the application, else downloaded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <optional>
#include <vector>

#include "assets/AssetRecords.h"

namespace qor {

class QorFilePacker;

class AssetFileManager {
public:
    enum class FileType : std::int32_t {
        Pack = 0,    // the bytes lie inside a pack file at `offset`
        Single = 1,  // the asset is a file of its own
    };
    enum class Location : std::int32_t {
        None = 0,   // not available on this device yet
        App = 1,    // inside the application package
        Local = 2,  // in the per-user data folder
    };

    struct AssetFile {
        std::string name;      // asset name, the catalogue key
        std::string path;      // file holding the bytes: the pack file (Pack) or the asset file (Single)
        std::string packName;  // manifest pack it belongs to; "Patch" when served from the patch folder
        FileType type = FileType::Pack;
        std::string md5;  // digest from the manifest that placed it
        Location location = Location::None;
        std::uint64_t offset = 0;  // Pack: first byte inside the pack file; all bits set when the pack lacks it

        // "name:{0} path:{1} packName:{2} type:{3} md5:{4} location:{5} offset:{6}"
        std::string ToString() const;
    };

    struct AssetPackerHandle {
        std::string name;                       // pack name
        std::string path;                       // pack file path
        std::shared_ptr<QorFilePacker> packer;  // the open reader, shared with the reader cache
        Location loacation = Location::None;
    };

    // The folders, from the current engine's paths (each ends with "/").
    static std::string LOCAL_DIR();
    static std::string INSTALL_DIR();
    static std::string PATCH_DIR();
    static std::string PACK_DIR();
    static constexpr std::string_view PACK_FILE_SUFFIX = ".pack";
    // Beside PATCH_DIR in LOCAL_DIR, kept by the whole-version update: the version being staged,
    // the version before the last switch, and the switch record. A new application build
    // clears them with PATCH_DIR.
    static constexpr std::string_view STAGING_FOLDER = "Patch.next";
    static constexpr std::string_view PREVIOUS_FOLDER = "Patch.prev";
    static constexpr std::string_view PATCH_STATE_FILE = "Patch.state";

    // InitVersion, CheckOverlayInstallation, InitAssetFile. Throws engine::PlatformError naming
    // the file when "Version.json" or "AssetPackInfo.json" is missing or unreadable, or when an
    // in-application pack cannot be opened; patch folder problems never throw, nor does a delete
    // of a new build's check that fails (that start plays the shipped version; the next retries).
    static void Init();
    // Drops the entries and releases every pack reader; the version records and the list of
    // missing packs stay.
    static void Destroy();

    // The entry under exactly this name (letter case included); null when there is none, or (with
    // an error log) when the name holds a NUL byte.
    static std::shared_ptr<AssetFile> GetAssetFile(const std::string& name);
    // True when the catalogue has an entry of that name (GetAssetFile).
    static bool Has(const std::string& name) { return GetAssetFile(name) != nullptr; }
    // The catalogue as the asset reader of typed assets (engine::AssetReader; not script-visible):
    // the bytes of asset `name`, from its pack or its own file; none when the catalogue has no
    // such entry (or is not built). Throws engine::PlatformError (IO) naming the asset, its file,
    // why and what checks the files when the entry's bytes cannot be read: its pack file does
    // not open or lacks it, or its file cannot be read.
    static std::optional<std::vector<std::uint8_t>> ReadAssetBytes(std::string_view name);
    // One-line reads for scripts: the bytes of asset `name` (as ReadAssetBytes finds them), and
    // the same bytes as UTF-8 text with a leading byte-order mark dropped. Throws
    // std::runtime_error naming the asset and what to do when there is no catalogue yet or the
    // name is not in it (or, text, the bytes are not UTF-8), and ReadAssetBytes's error when its
    // bytes cannot be read.
    static std::vector<std::uint8_t> ReadBytes(const std::string& name);
    static std::string ReadText(const std::string& name);
    static std::shared_ptr<Version> GetVersionInApp() { return _versionInApp; }  // the record itself
    static std::shared_ptr<Version> GetVersion() { return _version; }            // the record itself

    // Download completion. None of these touches a file; each logs at info level. A name that
    // would leave its folder (absolute, or a ".." segment) changes nothing, like a missing file;
    // so does a name holding a NUL byte, refused with an error log.
    // A patch file has arrived at PATCH_DIR + name: the entry (existing or new) is served from it.
    static void OnPatchAssetFileDownloaded(const std::string& name, const std::string& md5);
    // One member of a pack has arrived at PACK_DIR + packName + "/" + name (its pack name taken
    // from the entry): a Single entry not served from the patch folder switches to it.
    static void OnSingleAssetFileDownloaded(const std::string& name);
    // The pack file PACK_DIR + packName + ".pack" has arrived: every entry of that pack (exact
    // name) not served from the patch folder is served from it, and the pack leaves the list of
    // packs to download. A file that does not open as a pack switches nothing.
    static void OnAssetPackDownloaded(const std::string& packName);
    // Raises (or sets) the asset version of the current version record, in memory only.
    static void UpdateAssetVersion(std::int32_t assetVersion);
    // A copy of the packs still to be downloaded, in manifest order.
    static std::vector<std::string> GetNotExistPackList() { return _notExsitPackList; }

    // Not script-visible: every entry, sorted by name (for listings), and the packs that must
    // still be downloaded, in manifest order.
    static std::vector<std::shared_ptr<const AssetFile>> AllAssetFiles();
    static const std::vector<std::string>& NotExistPackList() { return _notExsitPackList; }

    // The patch cannot be trusted as a whole (its code pack was built against another base):
    // logs `logLine` at info level, deletes PATCH_DIR as a broken patch manifest does, and
    // rebuilds the entries from the application manifest, so that none is served from the patch
    // folder and the asset version is the application's again. Does nothing to the entries
    // before Init has built them.
    static void DropPatchFolder(const std::string& logLine);

    // A number that changes whenever what an asset name reads may have changed: at Init and
    // Destroy, at each download completion above, at DropPatchFolder and at FilesReplaced. What
    // was read and kept (parsed prefabs) is current only while it stays the same.
    static std::uint64_t Revision() noexcept { return _revision; }
    // The files behind the entries were replaced on disk (an update's switch): changes Revision.
    static void FilesReplaced() noexcept { ++_revision; }

    // Readable and writable by the scripts; the host never uses it.
    static inline std::int32_t _assetVersion = 0;

    static const char* FileTypeName(FileType t) noexcept;
    static const char* LocationName(Location l) noexcept;

private:
    static void InitVersion();
    static void CheckOverlayInstallation();
    static void InitAssetFile();
    static void BuildFromManifest(const AssetPackInfo& info);  // phase 1
    static void ApplyPatchFolder();                            // phase 2
    static void DeletePatchFolder(const std::string& logLine);  // logs it (info), then deletes PATCH_DIR

    using FileDict = std::unordered_map<std::string, std::shared_ptr<AssetFile>>;
    using PackerHandleDict = std::unordered_map<std::string, AssetPackerHandle>;

    static inline std::unique_ptr<FileDict> _fileDict;                  // null before Init and after Destroy
    static inline std::unique_ptr<PackerHandleDict> _packerHandleDict;  // null before Init and after Destroy
    static inline std::uint64_t _revision = 0;
    static inline std::vector<std::string> _notExsitPackList;  // packs to download as a pack file, manifest order
    // The old build's download folders could not all be deleted at this start: the catalogue
    // serves nothing from PATCH_DIR or PACK_DIR until the next start deletes them.
    static inline bool _oldDownloadsLeft = false;
    static inline std::shared_ptr<Version> _versionInApp = std::make_shared<Version>();  // as read
    static inline std::shared_ptr<Version> _version = std::make_shared<Version>();  // asset version raised by patches
};

}  // namespace qor
