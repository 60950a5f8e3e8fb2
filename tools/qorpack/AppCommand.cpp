// qorpack app: builds an application package, and the folder of packs that are downloaded
// later, from a package source folder.
//
// Source: SRC_DIR/app.json, one object:
//   version   text     path of the version record relative to SRC_DIR ("Version.json"); copied
//                      unchanged to APP_DIR/Version.json. Its integer members bigVersion,
//                      assetVersion and appVersion go into the manifest.
//   packs     array    every pack of the game, in manifest order, each an object:
//     name    text     the pack's name: letters, digits, "_", "-", "." (not "." or ".."); unique
//     tag     integer  0 Base, 1 Other
//     type    integer  0 Pack (delivered as one pack file), 1 Single (as separate files),
//                      2 PackAndSingle (either way)
//     inApp   boolean  shipped inside the application package
//     folder  text     the pack's assets are the files under SRC_DIR/<folder>, named by their
//                      path relative to it with "/", letter case kept ("UI/Main.json")
//     lua     text     instead of folder: the Lua sources under SRC_DIR/<lua> (*.lua, recursively)
//                      become one code pack whose entries are <path without ".lua">.bytes in lower
//                      case (Entry/lua_entry.lua -> entry/lua_entry.bytes); that code pack is the
//                      pack's only asset. Only with type 1: the script loader opens a code pack
//                      as a file of its own.
//     asset   text     with lua: the code pack's asset name ("Lua/lua_base.pack")
//   files     array    optional: loose files of the package (texts, paths relative to SRC_DIR),
//                      copied unchanged to APP_DIR under their file name, e.g. the loading
//                      background "cs_loading_pack.jpg"; not catalogue assets
// Any other member is an error (usually a misspelling). Files and folders whose name begins with
// "." are left out. Asset names are ASCII, and two assets of one pack may not differ only in
// letter case: the pack reader lower-cases every lookup.
//
// --add PACK=DIR (repeatable; DIR as given on the command line, not relative to SRC_DIR): the
// files under DIR join the assets of folder pack PACK, named by their path relative to DIR as if
// they were under the pack's folder; the manifest, pack files and digests are then the same as
// if they were. This is how a file made at build time (outside the source folder) ships in a
// pack. PACK must be a folder pack of app.json and DIR a folder apart from the output folders;
// an asset name that the folder or another --add already gives, or that is a file in one place
// and a folder in another, is an error.
//
// --update-key KEY.pub: the hot update's public key file (64 hexadecimal digits, as qorpack keygen
// writes it) is checked and written to APP_DIR/UpdateKey.pub, where the updater looks for a key
// when the game was built without one (PatchUpdater::kPackagedKeyFile).
//
// Output:
//   APP_DIR/Version.json           the version record
//   APP_DIR/UpdateKey.pub          with --update-key: the public key and a newline
//   APP_DIR/AssetPackInfo.json     the manifest: bigVersion, assetVersion, appVersion, inAppPacks
//                                  (names of the inApp packs, in order), packs: [{name, md5, size,
//                                  tag, type, details: [{name, md5, size}]}]. A pack with a pack
//                                  file (type 0 or 2) has that file's MD5 and size; a Single pack
//                                  has md5 "" and the sum of its assets' sizes. Digests are 32
//                                  upper-case hexadecimal digits; sizes are bytes.
//   APP_DIR/<file name>            each of the loose files
//   APP_DIR/<pack>.pack            an inApp pack of type 0 or 2
//   APP_DIR/<pack>/<asset name>    each asset of an inApp pack of type 1
//   REMOTE_DIR/<pack>.pack         a pack that is not inApp, of type 0 or 2     } only with --remote;
//   REMOTE_DIR/<pack>/<asset name> each asset of such a pack of type 1 or 2     } else listed only
// Each folder is built beside its final place and swapped in when complete, so no stale file
// lingers and a failure leaves the previous result as it was. Each holds a ".qorpack" marker;
// an existing folder without one is replaced only when empty.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "qorpack/qorpack_json_private.h"
#include "qorpack/qorpack_private.h"
#include "util/Ed25519.h"
#include "util/MD5Helper.h"

namespace qor::qorpack {

namespace {

enum PackType { kPack = 0, kSingle = 1, kPackAndSingle = 2 };

// ---------------------------------------------------------------------------------------------
// Reading the source

struct PackSource {
    std::string name;
    std::int64_t tag = 0;
    std::int64_t type = kPack;
    bool inApp = false;
    fs::path folder;              // the assets' folder; empty for a code pack
    std::vector<fs::path> added;  // folders given with --add whose files join the folder's
    fs::path lua;                 // the Lua sources' folder; empty for a folder pack
    std::string asset;  // the code pack's asset name
};

struct Source {
    fs::path version;
    std::vector<fs::path> files;  // loose files copied to the package root
    std::vector<PackSource> packs;
};

bool IsPackName(const std::string& n) {
    if (n.empty() || n == "." || n == "..") return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

Source ReadSource(const fs::path& src) {
    const Doc doc = ReadJson(src / "app.json");
    doc.onlyMembers(doc.root, "", {"version", "packs", "files"});
    Source s;
    s.version = src / doc.text(doc.root, "", "version");
    if (doc.root.contains("files")) {
        const Json& files = doc.root["files"];
        if (!files.is_array()) doc.fail("files must be an array");
        std::set<std::string> seen{"Version.json", "AssetPackInfo.json"};
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string at = "files[" + std::to_string(i) + "]";
            if (!files[i].is_string()) doc.fail(at + " must be a text");
            const fs::path f = src / files[i].get<std::string>();
            if (!fs::is_regular_file(f)) doc.fail(at + " is not a file: " + Shown(f));
            if (!seen.insert(f.filename().string()).second) doc.fail(at + " repeats the file name " + f.filename().string());
            s.files.push_back(f);
        }
    }
    const Json& packs = doc.member(doc.root, "", "packs");
    if (!packs.is_array()) doc.fail("packs must be an array");

    std::set<std::string> names;
    for (size_t i = 0; i < packs.size(); ++i) {
        const std::string at = "packs[" + std::to_string(i) + "].";
        const Json& p = packs[i];
        if (!p.is_object()) doc.fail("packs[" + std::to_string(i) + "] must be an object");
        doc.onlyMembers(p, at, {"name", "tag", "type", "inApp", "folder", "lua", "asset"});
        PackSource ps;
        ps.name = doc.text(p, at, "name");
        if (!IsPackName(ps.name)) doc.fail(at + "name must be letters, digits, '_', '-' or '.': " + ps.name);
        if (!names.insert(ps.name).second) doc.fail(at + "name repeats the pack " + ps.name);
        ps.tag = doc.integer(p, at, "tag");
        if (ps.tag != 0 && ps.tag != 1) doc.fail(at + "tag must be 0 (Base) or 1 (Other)");
        ps.type = doc.integer(p, at, "type");
        if (ps.type < kPack || ps.type > kPackAndSingle) doc.fail(at + "type must be 0 (Pack), 1 (Single) or 2 (PackAndSingle)");
        ps.inApp = doc.boolean(p, at, "inApp");

        const bool hasFolder = p.contains("folder"), hasLua = p.contains("lua");
        if (hasFolder == hasLua) doc.fail(at + "needs exactly one of folder and lua");
        if (hasFolder) {
            ps.folder = src / doc.text(p, at, "folder");
            if (p.contains("asset")) doc.fail(at + "asset goes with lua, not with folder");
        } else {
            ps.lua = src / doc.text(p, at, "lua");
            ps.asset = doc.text(p, at, "asset");
            if (auto why = UnsafeRelativePath(ps.asset); !why.empty() || !IsAscii(ps.asset))
                doc.fail(at + "asset must be a relative ASCII path: " + ps.asset);
            if (ps.type != kSingle) doc.fail(at + "type must be 1 (Single) for a pack of lua sources");
        }
        s.packs.push_back(std::move(ps));
    }
    return s;
}

// Gives each --add folder to its pack, in command line order.
void AddFolders(Source& s, const std::vector<std::pair<std::string, std::string>>& add) {
    for (const auto& [pack, dir] : add) {
        auto p = std::find_if(s.packs.begin(), s.packs.end(), [&](const PackSource& ps) { return ps.name == pack; });
        if (p == s.packs.end()) throw Failure("--add: not a pack of app.json", pack);
        if (p->folder.empty()) throw Failure("--add: a pack of lua sources takes no added files", pack);
        if (!fs::exists(dir)) throw Failure("--add: no such folder for pack " + pack, dir);
        if (!fs::is_directory(dir)) throw Failure("--add: not a folder for pack " + pack, dir);
        p->added.push_back(dir);
    }
}

// A folder pack's files: its folder's and its added folders', each named by its path below its
// own folder. Failure when two files give one name, or a name is a file in one folder and a
// folder in another: one folder could hold neither.
std::vector<FoundFile> PackFiles(const PackSource& p) {
    std::vector<FoundFile> files = ListFiles(p.folder);
    if (p.added.empty()) return files;
    for (const auto& dir : p.added) {
        std::vector<FoundFile> more = ListFiles(dir);
        files.insert(files.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    std::map<std::string, const FoundFile*> byName, folders;  // name -> its file; folder -> a file under it
    for (const auto& f : files) {
        auto [it, fresh] = byName.emplace(f.rel, &f);
        if (!fresh)
            throw Failure("asset " + f.rel + " of pack " + p.name + " is given twice",
                          Shown(it->second->path) + " and " + Shown(f.path));
        for (size_t slash = f.rel.find('/'); slash != std::string::npos; slash = f.rel.find('/', slash + 1))
            folders.emplace(f.rel.substr(0, slash), &f);
    }
    for (const auto& [folder, under] : folders)
        if (auto it = byName.find(folder); it != byName.end())
            throw Failure("asset " + folder + " of pack " + p.name + " is also a folder",
                          Shown(it->second->path) + " and " + Shown(under->path));
    return files;
}

// ---------------------------------------------------------------------------------------------
// Building

struct Asset {
    std::string name;  // as listed in the manifest
    fs::path file;     // its bytes
    std::uint64_t size = 0;
    std::string md5;
};

class Builder {
public:
    Builder(const AppArgs& args, std::ostream& out) : args_(args), out_(out) {}
    void run();

private:
    std::vector<Asset> folderAssets(const PackSource& p, const fs::path& work, fs::path& packFolder,
                                    std::vector<FoundFile>& files) const;
    Asset codePack(const PackSource& p, const fs::path& work) const;
    OrderedJson buildPack(const PackSource& p, const fs::path& work, const fs::path& appStage, const fs::path* remoteStage);

    const AppArgs& args_;
    std::ostream& out_;
};

// The assets of a folder pack, and `files` and `packFolder` to pack them from.
std::vector<Asset> Builder::folderAssets(const PackSource& p, const fs::path& work, fs::path& packFolder,
                                         std::vector<FoundFile>& files) const {
    if (!fs::is_directory(p.folder)) throw Failure("no such folder for pack " + p.name, Shown(p.folder));
    files = PackFiles(p);
    if (files.empty()) throw Failure("no files for pack " + p.name + " in", Shown(p.folder));
    for (const auto& f : files)
        if (!IsAscii(f.rel) || !UnsafeRelativePath(f.rel).empty())
            throw Failure("asset name must be a relative ASCII path", Shown(f.path));
    packFolder = p.folder;
    if (!p.added.empty()) {
        // The pack writer names an entry by its path below one folder, so the files of all the
        // pack's folders meet in one, as links to them; listed again, they come in the order
        // (and so give the pack) that one folder holding them all would.
        packFolder = work / "files" / p.name;
        for (const auto& f : files) {
            fs::create_directories((packFolder / f.rel).parent_path());
            fs::create_symlink(fs::absolute(f.path), packFolder / f.rel);
        }
        files = ListFiles(packFolder);
    }
    std::vector<Asset> assets;
    for (const auto& f : files) assets.push_back({f.rel, f.path, 0, {}});
    return assets;
}

Asset Builder::codePack(const PackSource& p, const fs::path& work) const {
    if (!fs::is_directory(p.lua)) throw Failure("no such folder for pack " + p.name, Shown(p.lua));
    const fs::path staged = work / ("lua-" + p.name);
    const size_t scripts = StageScripts(p.lua, staged);
    if (scripts == 0) throw Failure("no Lua sources for pack " + p.name + " in", Shown(p.lua));
    const fs::path file = work / ("code-" + p.name + ".pack");
    PackInto(staged, ListFiles(staged), file, std::nullopt);
    out_ << "code pack " << p.asset << ": " << Count(scripts, "script") << '\n';
    return {p.asset, file, 0, {}};
}

// The built pack must give every asset an offset, as the asset catalogue will ask it to.
void CheckPack(const fs::path& file, const std::vector<Asset>& assets) {
    OpenPack pack(file.string());
    if (pack->names().size() != assets.size()) throw Failure("the built pack lacks entries", Shown(file));
    for (const auto& a : assets)
        if (pack->getFileOffset(a.name) < 0) throw Failure("the built pack does not find " + a.name, Shown(file));
}

OrderedJson Builder::buildPack(const PackSource& p, const fs::path& work, const fs::path& appStage,
                               const fs::path* remoteStage) {
    std::vector<FoundFile> files;
    fs::path packFolder;
    std::vector<Asset> assets =
        p.lua.empty() ? folderAssets(p, work, packFolder, files) : std::vector<Asset>{codePack(p, work)};

    std::map<std::string, std::string> lower;  // lower-case name -> asset name
    std::uint64_t total = 0;
    for (auto& a : assets) {
        auto [it, fresh] = lower.emplace(ToLowerAscii(a.name), a.name);
        if (!fresh) throw Failure(it->second + " and " + a.name + " of pack " + p.name + " differ only in letter case", Shown(p.folder));
        a.size = FileSize(a.file);
        a.md5 = SystemExt::MD5Helper::ComputeFileHash(a.file.string());
        total += a.size;
    }

    // Where its files go: the application package, the remote folder, or nowhere (listed only).
    const fs::path* dest = p.inApp ? &appStage : remoteStage;
    const std::string shownDest = p.inApp ? args_.out : args_.remote.value_or("");
    const bool singles = p.inApp ? p.type == kSingle : p.type != kPack;

    std::string md5;
    std::uint64_t size = total;
    if (p.type != kSingle) {
        const fs::path built = work / (p.name + ".pack");
        PackInto(packFolder, files, built, std::nullopt);
        CheckPack(built, assets);
        md5 = SystemExt::MD5Helper::ComputeFileHash(built.string());
        size = FileSize(built);
        out_ << "pack " << p.name << ".pack: " << Count(assets.size(), "asset") << ", " << size << " bytes";
        if (dest) {
            fs::rename(built, *dest / (p.name + ".pack"));
            out_ << " -> " << shownDest << '\n';
        } else {
            out_ << " (listed, not shipped)\n";
        }
    }
    if (singles && dest) {
        for (const auto& a : assets) {
            const fs::path to = *dest / p.name / a.name;
            fs::create_directories(to.parent_path());
            fs::copy_file(a.file, to);
            out_ << "asset " << p.name << "/" << a.name << ": " << a.size << " bytes -> " << shownDest << '\n';
        }
    } else if (p.type == kSingle && !dest) {
        out_ << "pack " << p.name << ": " << Count(assets.size(), "single asset") << " (listed, not shipped)\n";
    }

    OrderedJson details = OrderedJson::array();
    for (const auto& a : assets) details.push_back({{"name", a.name}, {"md5", a.md5}, {"size", a.size}});
    return {{"name", p.name}, {"md5", md5}, {"size", size}, {"tag", p.tag}, {"type", p.type}, {"details", details}};
}

// The package file the updater reads its key from when the game has none compiled in.
constexpr const char* kUpdateKeyFile = "UpdateKey.pub";

// The public key of a key file: 64 hexadecimal digits, then white space at most.
std::string ReadUpdateKey(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure("cannot read the update key file", file);
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    if (!ed25519::IsPublicKeyText(key))
        throw Failure("not a public key file (64 hexadecimal digits, as `qorpack keygen` writes KEY.pub; "
                      "give the .pub file, not the private key)",
                      file);
    return key;
}

void Builder::run() {
    const fs::path src = args_.src;
    if (!fs::is_directory(src)) throw Failure("no such folder", args_.src);
    Source source = ReadSource(src);
    AddFolders(source, args_.add);

    const Doc version = ReadJson(source.version);
    OrderedJson manifest;
    for (const char* key : {"bigVersion", "assetVersion", "appVersion"}) manifest[key] = version.integer(version.root, "", key);

    // Nothing is written before every check that needs no building has passed.
    for (const auto& p : source.packs) {
        const fs::path& from = p.lua.empty() ? p.folder : p.lua;
        if (!fs::is_directory(from)) throw Failure("no such folder for pack " + p.name, Shown(from));
    }
    const fs::path out = Clean(args_.out);
    const std::optional<fs::path> remote = args_.remote ? std::optional(Clean(*args_.remote)) : std::nullopt;
    CheckApart(out, src, "the output and the source folders");
    if (remote) {
        CheckApart(*remote, src, "the remote and the source folders");
        CheckApart(*remote, out, "the remote and the output folders");
    }
    for (const auto& p : source.packs)
        for (const auto& dir : p.added) {
            CheckApart(out, dir, "the output and the added folders");
            if (remote) CheckApart(*remote, dir, "the remote and the added folders");
        }
    CheckReplaceable(out);
    if (remote) CheckReplaceable(*remote);
    const std::optional<std::string> updateKey = args_.updateKey ? std::optional(ReadUpdateKey(*args_.updateKey))
                                                                 : std::nullopt;

    fs::create_directories(out.parent_path());
    if (remote) fs::create_directories(remote->parent_path());
    TempPath work(out, "work", TempPath::Kind::Folder);
    TempPath appStage(out, "new", TempPath::Kind::Folder);
    std::optional<TempPath> remoteStage;
    if (remote) remoteStage.emplace(*remote, "new", TempPath::Kind::Folder);

    OrderedJson inApp = OrderedJson::array(), packs = OrderedJson::array();
    for (const auto& p : source.packs) {
        if (p.inApp) inApp.push_back(p.name);
        packs.push_back(buildPack(p, work.path(), appStage.path(), remoteStage ? &remoteStage->path() : nullptr));
    }
    manifest["inAppPacks"] = inApp;
    manifest["packs"] = packs;

    WriteText(appStage.path() / "AssetPackInfo.json", manifest.dump(2) + "\n");
    fs::copy_file(source.version, appStage.path() / "Version.json");
    for (const fs::path& f : source.files) {
        fs::copy_file(f, appStage.path() / f.filename());
        out_ << "file " << f.filename().string() << " -> " << args_.out << "\n";
    }
    if (updateKey) {
        WriteText(appStage.path() / kUpdateKeyFile, *updateKey + "\n");
        out_ << "update key " << *args_.updateKey << " -> " << args_.out << "/" << kUpdateKeyFile << "\n";
    }
    WriteMarker(appStage.path());
    if (remoteStage) WriteMarker(remoteStage->path());

    SwapIn(appStage, out);
    if (remoteStage) SwapIn(*remoteStage, *remote);
    out_ << "application package " << args_.out << ": " << source.packs.size() << " packs, " << inApp.size()
         << " in the application\n";
}

}  // namespace

int App(const AppArgs& args, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        Builder(args, out).run();
        return kOk;
    });
}

}  // namespace qor::qorpack
