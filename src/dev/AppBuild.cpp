// The application package build (see AppBuild.h).
#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include <fstream>
#include <sstream>

#include "dev/AppBuild.h"
#include "dev/PackageFiles.h"
#include "dev/ProjectJson.h"
#include "platform/uikit/PackageBuilder.h"
#include "uipkg/Commands.h"
#include "util/Ed25519.h"
#include "util/MD5Helper.h"

namespace qor::dev {

namespace {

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

enum PackType { kPack = 0, kSingle = 1, kPackAndSingle = 2 };

inline constexpr const char* kBuildRecord = ".build.json";  // each pack's inputs, with reuse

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
    fs::path ui;                  // the UI descriptions' folder; empty: none
    std::string asset;  // the code pack's asset name
    std::string definition;       // its app.json entry as compact JSON, for the build record
};

struct Source {
    fs::path version;             // the version record's file; empty: `versionRecord` is written
    OrderedJson versionRecord;    // the version record made from app.json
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

// The version record: a file named by "version", or one made from the members "version" gives
// (or from the defaults alone when it is absent).
void ReadVersion(const Doc& doc, const fs::path& src, Source& s) {
    if (doc.root.contains("version") && doc.root["version"].is_string()) {
        s.version = src / doc.root["version"].get<std::string>();
        return;
    }
    Json given = Json::object();
    if (doc.root.contains("version")) {
        given = doc.root["version"];
        if (!given.is_object()) doc.fail("version must be a text (the version record's file) or an object (its members)");
    }
    doc.onlyMembers(given, "version.", {"bigVersion", "assetVersion", "appVersion", "assetGit", "appGit", "branch", "buildType"});
    OrderedJson& v = s.versionRecord;
    for (const char* key : {"bigVersion", "assetVersion", "appVersion"})
        v[key] = given.contains(key) ? doc.integer(given, "version.", key) : 1;
    for (const auto& [key, fallback] : {std::pair{"assetGit", "dev"}, {"appGit", "dev"}, {"branch", "dev"}, {"buildType", "debug"}})
        v[key] = given.contains(key) ? doc.text(given, "version.", key) : std::string(fallback);
}

Source ReadSource(const fs::path& src) {
    const Doc doc = ReadJson(src / "app.json");
    doc.onlyMembers(doc.root, "", {"version", "packs", "files"});
    Source s;
    ReadVersion(doc, src, s);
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
        doc.onlyMembers(p, at, {"name", "tag", "type", "inApp", "folder", "ui", "lua", "asset"});
        PackSource ps;
        ps.definition = p.dump();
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
            if (p.contains("ui")) ps.ui = src / doc.text(p, at, "ui");
        } else {
            if (p.contains("ui")) doc.fail(at + "ui goes with folder, not with lua");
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
        const std::string& name = pack;  // clang 14 cannot capture a structured binding
        auto p = std::find_if(s.packs.begin(), s.packs.end(), [&](const PackSource& ps) { return ps.name == name; });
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

// What a pack is made of: its app.json entry and every input file with its size and
// modification time, as compact JSON. Equal texts: the pack would be built the same.
std::string PackInputs(const PackSource& p) {
    OrderedJson files = OrderedJson::array();
    auto add = [&](const fs::path& dir) {
        if (dir.empty() || !fs::is_directory(dir)) return;
        for (const auto& f : ListFiles(dir)) {
            const auto stamp = fs::last_write_time(f.path).time_since_epoch().count();
            files.push_back({f.path.generic_string(), FileSize(f.path), static_cast<std::int64_t>(stamp)});
        }
    };
    add(p.folder);
    for (const auto& dir : p.added) add(dir);
    add(p.lua);
    add(p.ui);
    return OrderedJson{{"pack", p.definition}, {"files", files}}.dump();
}

// Links (or, across file systems, copies) every file under `from` to the same place under `to`.
void LinkTree(const fs::path& from, const fs::path& to) {
    if (fs::is_regular_file(from)) {
        fs::create_directories(to.parent_path());
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (ec) fs::copy_file(from, to);
        return;
    }
    for (const auto& f : ListFiles(from)) LinkTree(f.path, to / f.rel);
}

// The UI packages of a pack's descriptions, written under `dir` as UI/<name>.uipkg.
void BuildUiPackages(const PackSource& p, const fs::path& dir, std::ostream& out) {
    if (!fs::is_directory(p.ui)) throw Failure("no such folder for the UI descriptions of pack " + p.name, Shown(p.ui));
    size_t built = 0;
    for (const auto& f : ListFiles(p.ui)) {
        if (!f.rel.ends_with(".json")) continue;
        std::ifstream in(f.path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) throw Failure("cannot read", Shown(f.path));
        std::string name;
        try {
            uikit::PackageBuilder b = uipkg::BuilderFromJson(text.str());
            name = b.name();
            const fs::path target = dir / "UI" / (name + ".uipkg");
            if (fs::exists(target)) throw Failure("two UI descriptions give the package " + name + " of pack " + p.name, Shown(f.path));
            fs::create_directories(target.parent_path());
            b.WriteFile(target.string());
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& e) {
            throw Failure(std::string("UI description: ") + e.what(), Shown(f.path));
        }
        out << "UI package UI/" << name << ".uipkg of pack " << p.name << ": from " << f.rel << '\n';
        ++built;
    }
    if (built == 0) throw Failure("no UI descriptions (*.json) for pack " + p.name + " in", Shown(p.ui));
}

// True when `inner` lies in a folder of `outer` whose name begins with ".".
bool HiddenInside(const fs::path& inner, const fs::path& outer) {
    if (!IsWithin(inner, outer)) return false;
    const fs::path rel = inner.lexically_relative(outer);
    return !rel.empty() && rel.begin()->string().starts_with('.') && *rel.begin() != "." && *rel.begin() != "..";
}

class Builder {
public:
    Builder(const AppBuildArgs& args, std::ostream& out) : args_(args), out_(out) {}
    AppBuildResult run();

private:
    // The previous build's entry for the pack when its inputs are the same and its files are
    // still in the output folder, linked into the stage; null otherwise.
    const OrderedJson* reuse(const PackSource& p, const std::string& inputs, const fs::path& appStage) const;
    std::vector<Asset> folderAssets(const PackSource& p, const fs::path& work, fs::path& packFolder,
                                    std::vector<FoundFile>& files) const;
    Asset codePack(const PackSource& p, const fs::path& work) const;
    OrderedJson buildPack(const PackSource& p, const fs::path& work, const fs::path& appStage, const fs::path* remoteStage);

    const AppBuildArgs& args_;
    std::ostream& out_;
    OrderedJson previous_ = OrderedJson::object();  // the previous build's record of each pack, by name
    OrderedJson record_ = OrderedJson::object();  // this build's
    AppBuildResult result_;
};

const OrderedJson* Builder::reuse(const PackSource& p, const std::string& inputs, const fs::path& appStage) const {
    auto it = previous_.find(p.name);
    if (it == previous_.end() || !it->is_object() || it->value("inputs", "") != inputs || !it->contains("entry")) return nullptr;
    const fs::path out = Clean(args_.out);
    std::vector<std::string> outputs;  // what the pack put into the application package
    if (p.inApp) outputs.push_back(p.type == kSingle ? p.name : p.name + ".pack");
    for (const auto& o : outputs)
        if (!fs::exists(out / o)) return nullptr;
    for (const auto& o : outputs) LinkTree(out / o, appStage / o);
    return &(*it)["entry"];
}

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

OrderedJson Builder::buildPack(const PackSource& source, const fs::path& work, const fs::path& appStage,
                               const fs::path* remoteStage) {
    std::string inputs;
    if (args_.reuse) {
        inputs = PackInputs(source);
        if (const OrderedJson* entry = reuse(source, inputs, appStage)) {
            out_ << "pack " << source.name << ": unchanged\n";
            result_.reused.push_back(source.name);
            record_[source.name] = {{"inputs", inputs}, {"entry", *entry}};
            return *entry;
        }
    }
    result_.rebuilt.push_back(source.name);
    PackSource p = source;
    if (!p.ui.empty()) {
        const fs::path uiDir = work / ("ui-" + p.name);
        BuildUiPackages(p, uiDir, out_);
        p.added.push_back(uiDir);
    }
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
    OrderedJson entry = {{"name", p.name}, {"md5", md5}, {"size", size}, {"tag", p.tag}, {"type", p.type}, {"details", details}};
    if (args_.reuse) record_[p.name] = {{"inputs", inputs}, {"entry", entry}};
    return entry;
}

AppBuildResult Builder::run() {
    const fs::path src = args_.src;
    if (!fs::is_directory(src)) throw Failure("no such folder", args_.src);
    if (args_.reuse && args_.remote) throw Failure("a build that reuses packs writes no remote folder", *args_.remote);
    Source source = ReadSource(src);
    AddFolders(source, args_.add);

    OrderedJson manifest;
    if (!source.version.empty()) {
        const Doc version = ReadJson(source.version);
        for (const char* key : {"bigVersion", "assetVersion", "appVersion"}) manifest[key] = version.integer(version.root, "", key);
    } else {
        for (const char* key : {"bigVersion", "assetVersion", "appVersion"}) manifest[key] = source.versionRecord[key];
    }

    // Nothing is written before every check that needs no building has passed.
    for (const auto& p : source.packs) {
        const fs::path& from = p.lua.empty() ? p.folder : p.lua;
        if (!fs::is_directory(from)) throw Failure("no such folder for pack " + p.name, Shown(from));
    }
    const fs::path out = Clean(args_.out);
    const std::optional<fs::path> remote = args_.remote ? std::optional(Clean(*args_.remote)) : std::nullopt;
    // A build that reuses packs keeps its output in a hidden folder of the source (left out of
    // every listing); any other nesting of the two is refused.
    if (!(args_.reuse && HiddenInside(out, Clean(src)))) CheckApart(out, src, "the output and the source folders");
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
    const std::optional<std::string> updateKey =
        args_.updateKey ? std::optional(ReadUpdateKey(*args_.updateKey)) : std::nullopt;
    if (args_.reuse) {
        try {
            std::ifstream in(out / kBuildRecord, std::ios::binary);
            if (in) previous_ = OrderedJson::parse(in);
            if (!previous_.is_object()) previous_ = OrderedJson::object();
        } catch (const std::exception&) {
            previous_ = OrderedJson::object();  // unreadable: every pack is built
        }
    }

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
    if (!source.version.empty())
        fs::copy_file(source.version, appStage.path() / "Version.json");
    else
        WriteText(appStage.path() / "Version.json", source.versionRecord.dump(2) + "\n");
    if (args_.reuse) WriteText(appStage.path() / kBuildRecord, record_.dump() + "\n");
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
    return result_;
}

}  // namespace

AppBuildResult BuildAppPackage(const AppBuildArgs& args, std::ostream& out) { return Builder(args, out).run(); }

}  // namespace qor::dev
