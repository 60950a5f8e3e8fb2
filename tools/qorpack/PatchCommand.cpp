// qorpack patch: builds a patch set, the files a game downloads into its patch folder, from a
// folder of changed files and the application package they change.
//
// Changed files (FOLDER):
//   FOLDER/lua/**/*.lua   changed Lua sources; together they become the patch code pack, entries
//                         named as in the base code pack (<path without ".lua">.bytes, lower case)
//   FOLDER/<asset name>   every other file: a patched asset, named by its path relative to FOLDER
//                         with "/", letter case kept ("UI/Main.json")
// Files and folders whose name begins with "." are left out. Asset names are relative ASCII
// paths; "PatchAssetInfo.json" and "PatchAssetInfo.json.sig" (in any letter case, as a file or as
// a folder) are the patch set's own, and "Lua/lua_patch.pack" is the code pack's name when
// FOLDER/lua holds sources.
//
// Application package (APP_DIR, as `qorpack app` writes it): Version.json gives bigVersion and
// the asset version the patch must exceed; AssetPackInfo.json gives the asset names (a changed
// asset it does not list is reported as a new asset) and the base code pack, the asset
// "Lua/lua_base.pack", which must be an in-application single asset (APP_DIR/<pack>/<asset name>),
// since the script loader opens it as a file of its own. It is needed only when there are scripts.
//
// Output (PATCH_DIR):
//   PATCH_DIR/Lua/lua_patch.pack   the patch code pack; its extra data is the base code pack's
//                                  MD5 digest as text, which the script loader checks
//   PATCH_DIR/<asset name>         each patched asset, copied unchanged
//   With --layout content (the default) each of these files is at PATCH_DIR/files/<md5>/<asset
//   name> instead, and its detail lists that place as "url": a published address then never
//   changes its bytes, so no cache can serve one version's file for another's.
//   PATCH_DIR/PatchAssetInfo.json  {bigVersion, assetVersion, madeAt, expiresAt, [rollout,]
//                                  [revoked,] [baseCodePackMd5,] details: [{name, md5, size, ver}]}:
//                                  madeAt is now in seconds since 1970-01-01 UTC (an install
//                                  refuses a manifest made before one it has taken); expiresAt
//                                  madeAt + --expires (an install refuses the manifest from then
//                                  on); rollout {percent[, startAt, rampHours]} with --rollout or
//                                  --ramp; revoked, the --revoke versions; baseCodePackMd5, with scripts only, the
//                                  base code pack's digest (an install of another base refuses the
//                                  patch before fetching it); every file above sorted by name
//                                  (byte order); md5 is 32 upper-case hexadecimal digits, size in
//                                  bytes, ver = assetVersion[, url with --layout content]
//   With --delta-from DIR (an earlier patch set, or an application package) each file DIR holds
//   an earlier version of also gets a delta from it (util/BinaryDelta.h), written to
//   PATCH_DIR/files/<delta MD5>/<asset name>.delta and listed in the file's detail as
//   "deltas": [{from, md5, size, url}] (from: the earlier version's MD5), when it is smaller
//   than --delta-max-ratio of the file.
//   PATCH_DIR/PatchAssetInfo.json.sig  with --sign KEY only: the Ed25519 signature of the manifest's
//                                  exact bytes by KEY, 128 lower-case hexadecimal digits and "\n"
// PATCH_DIR is built beside its final place and swapped in when complete, with a ".qorpack"
// marker, like `qorpack app --out`; a failure leaves an earlier patch set as it was.
//
// qorpack resign DIR --key KEY: the same version with a new making time and expiry (and, when
// given, another rollout or more revoked versions), signed again. Every listed file must be in
// DIR at its size and digest; DIR is rebuilt beside itself (the files linked) and swapped in.
//
// qorpack publish DIR --to TREE: copies a patch set into the tree a server publishes, files
// first, then the signature, then the manifest (each through a temporary and a rename), and
// removes nothing, so that devices on an older manifest still find its files.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dev/ProjectJson.h"
#include "pack/QorFilePacker.h"
#include "qorpack/qorpack_private.h"
#include "util/BinaryDelta.h"
#include "util/Ed25519.h"
#include "util/IOEx.h"
#include "util/MD5Helper.h"

namespace qor::qorpack {

namespace {

constexpr std::string_view kBaseCodePack = "Lua/lua_base.pack";
constexpr std::string_view kPatchCodePack = "Lua/lua_patch.pack";
constexpr std::string_view kManifest = "PatchAssetInfo.json";
constexpr std::string_view kSignature = "PatchAssetInfo.json.sig";  // the manifest's signature
constexpr std::string_view kScripts = "lua";  // FOLDER's folder of Lua sources
constexpr std::string_view kFiles = "files";  // the content layout's folder: files/<md5>/<asset name>

// The Cache-Control a CDN should serve: a file of the content layout never changes; the manifest
// and its signature change with every publication, so caches keep them briefly.
constexpr std::string_view kImmutableCache = "public, max-age=31536000, immutable";
constexpr std::string_view kShortCache = "public, max-age=60";

constexpr std::int64_t kSinglePackType = 1;  // AssetPackType Single: its assets are files of their own

// What the application's catalogue tells a patch.
struct AppCatalogue {
    std::set<std::string> assets;  // every asset name of every pack
    fs::path basePack;             // the base code pack's file; empty when there is no usable one
    std::string noBase;            // why there is none (with basePack empty)
};

// Places the base code pack as the asset catalogue does: the last pack listing it wins; inside
// an in-application pack file, or outside the application, it is no file of APP_DIR.
AppCatalogue ReadCatalogue(const fs::path& app) {
    const Doc doc = ReadJson(app / "AssetPackInfo.json");
    AppCatalogue c;
    c.noBase = "the application's catalogue lists no " + std::string(kBaseCodePack);

    std::set<std::string> inApp, packFiles;  // packs in the application; those of them with a pack file
    if (doc.root.contains("inAppPacks")) {
        const Json& names = doc.root["inAppPacks"];
        if (!names.is_array()) doc.fail("inAppPacks must be an array");
        for (const Json& n : names) {
            if (!n.is_string()) doc.fail("inAppPacks must hold texts");
            inApp.insert(n.get<std::string>());
        }
    }
    const Json& packs = doc.member(doc.root, "", "packs");
    if (!packs.is_array()) doc.fail("packs must be an array");
    for (size_t i = 0; i < packs.size(); ++i) {
        const std::string at = "packs[" + std::to_string(i) + "].";
        const Json& p = packs[i];
        if (!p.is_object()) doc.fail("packs[" + std::to_string(i) + "] must be an object");
        const std::string pack = doc.text(p, at, "name");
        if (doc.integer(p, at, "type") != kSinglePackType && inApp.contains(pack)) packFiles.insert(pack);
        const Json& details = doc.member(p, at, "details");
        if (!details.is_array()) doc.fail(at + "details must be an array");
        for (size_t j = 0; j < details.size(); ++j) {
            const std::string dat = at + "details[" + std::to_string(j) + "]";
            if (!details[j].is_object()) doc.fail(dat + " must be an object");
            const std::string name = doc.text(details[j], dat + ".", "name");
            c.assets.insert(name);
            if (name != kBaseCodePack) continue;
            c.basePack.clear();
            if (packFiles.contains(pack))
                c.noBase = std::string(kBaseCodePack) + " lies inside the pack file " + pack + ".pack, not as a file of its own";
            else if (!inApp.contains(pack))
                c.noBase = std::string(kBaseCodePack) + " is not in the application (pack " + pack + ")";
            else
                c.basePack = app / pack / kBaseCodePack;
        }
    }
    return c;
}

// True when `rel` is the file `name` or lies in a folder of that name, in any letter case.
bool Takes(const std::string& rel, std::string_view name) {
    const std::string lower = ToLowerAscii(rel), taken = ToLowerAscii(name);
    return lower == taken || lower.starts_with(taken + "/");
}

// Why `rel` cannot be a patched asset's name ("" when it can).
std::string RefusedName(const std::string& rel, bool withScripts) {
    if (auto why = UnsafeRelativePath(rel); !why.empty()) return "unsafe asset name (" + why + ")";
    if (!IsAscii(rel)) return "unsafe asset name (not ASCII)";
    if (Takes(rel, kManifest)) return "the patch set's manifest name is taken by a changed file";
    if (Takes(rel, kSignature)) return "the patch set's signature name is taken by a changed file";
    if (withScripts && (rel == kPatchCodePack || std::string(kPatchCodePack).starts_with(rel + "/")))
        return "the patch code pack made from lua/ would replace a changed file";
    return {};
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string UtcText(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[40] = "?";
    if (::gmtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Seconds of a duration written as a whole number and a unit: 90s, 30m, 12h, 7d.
std::int64_t DurationSeconds(const std::string& text, const char* option) {
    const auto bad = [&] {
        return Failure(std::string(option) + " takes a duration such as 90s, 12h or 7d (a whole number above 0 and s, m, "
                                              "h or d)",
                       text, kUsage);
    };
    if (text.size() < 2) throw bad();
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size() - 1, n);
    if (ec != std::errc() || end != text.data() + text.size() - 1 || n <= 0) throw bad();
    std::int64_t unit = 0;
    switch (text.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: throw bad();
    }
    constexpr std::int64_t kMax = std::int64_t{100} * 366 * 86400;  // a century
    if (n > kMax / unit) throw bad();
    return n * unit;
}

// The offer's members, checked before anything is written.
struct Offer {
    std::int64_t madeAt = 0, expiresAt = 0;
    std::optional<OrderedJson> rollout;  // none: not given
    std::vector<std::int32_t> revoke;
    std::string summary;  // ", rollout 10%, revokes 3"
};

Offer MakeOffer(const OfferArgs& a) {
    Offer o;
    o.madeAt = Now();
    o.expiresAt = o.madeAt + DurationSeconds(a.expires, "--expires");
    if (a.rollout || a.ramp) {
        const double percent = a.rollout.value_or(100);
        if (!(percent >= 0 && percent <= 100))
            throw Failure("--rollout takes a percentage from 0 to 100", fmt::format("{}", percent), kUsage);
        o.rollout = OrderedJson{{"percent", percent}};
        o.summary += fmt::format(", rollout {:g}%", percent);
        if (a.ramp) {
            const std::int64_t ramp = DurationSeconds(*a.ramp, "--ramp");
            (*o.rollout)["startAt"] = o.madeAt;
            (*o.rollout)["rampHours"] = static_cast<double>(ramp) / 3600.0;
            o.summary += fmt::format(" reached over {}", *a.ramp);
        }
    }
    o.revoke = a.revoke;
    return o;
}

// Writes the offer into the manifest: existing members are replaced in place, new ones appended.
// `revoked` grows by the versions given (sorted, each once).
void Stamp(OrderedJson& m, const Offer& o) {
    m["madeAt"] = o.madeAt;
    m["expiresAt"] = o.expiresAt;
    if (o.rollout) m["rollout"] = *o.rollout;
    if (!o.revoke.empty()) {
        std::set<std::int32_t> all(o.revoke.begin(), o.revoke.end());
        if (m.contains("revoked") && m["revoked"].is_array())
            for (const auto& v : m["revoked"])
                if (v.is_number_integer()) all.insert(v.get<std::int32_t>());
        m["revoked"] = OrderedJson(std::vector<std::int32_t>(all.begin(), all.end()));
    }
}

// Where a detail's file lies in a patch set: its "url" (content layout), else its name.
std::string PlaceOf(const Doc& doc, const Json& detail, const std::string& at) {
    const bool hasUrl = detail.contains("url");
    const std::string place = doc.text(detail, at + ".", hasUrl ? "url" : "name");
    if (auto why = UnsafeRelativePath(place); !why.empty())
        doc.fail(at + (hasUrl ? ".url" : ".name") + " is unsafe (" + why + ")");
    return place;
}

// A delta a detail lists: its place in the patch set, digest and size.
struct ListedDelta {
    std::string place, md5;
    std::uint64_t size = 0;
};
std::vector<ListedDelta> DeltasOf(const Doc& doc, const Json& detail, const std::string& at) {
    std::vector<ListedDelta> out;
    if (!detail.contains("deltas")) return out;
    const Json& list = detail["deltas"];
    if (!list.is_array()) doc.fail(at + ".deltas must be an array");
    for (size_t k = 0; k < list.size(); ++k) {
        const std::string dat = at + ".deltas[" + std::to_string(k) + "]";
        if (!list[k].is_object()) doc.fail(dat + " must be an object");
        ListedDelta d{doc.text(list[k], dat + ".", "url"), doc.text(list[k], dat + ".", "md5"), 0};
        if (auto why = UnsafeRelativePath(d.place); !why.empty()) doc.fail(dat + ".url is unsafe (" + why + ")");
        const std::int64_t size = doc.integer(list[k], dat + ".", "size");
        if (size < 0) doc.fail(dat + ".size must not be negative");
        d.size = static_cast<std::uint64_t>(size);
        out.push_back(std::move(d));
    }
    return out;
}

// True when `file` is a regular file of `size` bytes whose digest is `md5` (either case).
bool Matches(const fs::path& file, std::uint64_t size, const std::string& md5) {
    return fs::is_regular_file(file) && FileSize(file) == size &&
           ToLowerAscii(SystemExt::MD5Helper::ComputeFileHash(file.string())) == ToLowerAscii(md5);
}

// An earlier version of the files a patch changes, given with --delta-from: a patch set, or an
// application package (an asset of an in-application pack, in its pack file or as a file).
struct Earlier {
    std::string shown;                        // as given on the command line
    std::map<std::string, fs::path> files;    // asset name -> its file
    std::map<std::string, fs::path> packed;   // asset name -> the pack file holding it
};

constexpr int kDeltaLevel = 19;  // the publisher's time for the players' bytes

Earlier ReadEarlier(const std::string& given) {
    const fs::path dir = given;
    if (!fs::is_directory(dir))
        throw Failure(std::string("--delta-from: ") + (fs::exists(dir) ? "not a folder" : "no such folder"), given);
    Earlier e{given, {}, {}};
    if (fs::is_regular_file(dir / kManifest)) {
        const Doc doc = ReadJson(dir / kManifest);
        const Json& details = doc.member(doc.root, "", "details");
        if (!details.is_array()) doc.fail("details must be an array");
        for (size_t i = 0; i < details.size(); ++i) {
            const std::string at = "details[" + std::to_string(i) + "]";
            if (!details[i].is_object()) doc.fail(at + " must be an object");
            e.files[doc.text(details[i], at + ".", "name")] = dir / PlaceOf(doc, details[i], at);
        }
        return e;
    }
    if (!fs::is_regular_file(dir / "AssetPackInfo.json"))
        throw Failure("--delta-from takes an earlier patch set (with PatchAssetInfo.json) or an application package "
                      "(with AssetPackInfo.json)",
                      given);
    const Doc doc = ReadJson(dir / "AssetPackInfo.json");
    std::set<std::string> inApp;
    if (doc.root.contains("inAppPacks") && doc.root["inAppPacks"].is_array())
        for (const Json& n : doc.root["inAppPacks"])
            if (n.is_string()) inApp.insert(n.get<std::string>());
    const Json& packs = doc.member(doc.root, "", "packs");
    if (!packs.is_array()) doc.fail("packs must be an array");
    for (size_t i = 0; i < packs.size(); ++i) {
        const std::string at = "packs[" + std::to_string(i) + "].";
        const std::string pack = doc.text(packs[i], at, "name");
        const bool packFile = doc.integer(packs[i], at, "type") != kSinglePackType;
        const Json& details = doc.member(packs[i], at, "details");
        if (!details.is_array()) doc.fail(at + "details must be an array");
        for (size_t j = 0; j < details.size(); ++j) {
            const std::string name = doc.text(details[j], at + "details[" + std::to_string(j) + "].", "name");
            e.files.erase(name);  // the last pack listing an asset wins, as in the catalogue
            e.packed.erase(name);
            if (!inApp.contains(pack)) continue;
            if (packFile)
                e.packed[name] = dir / (pack + ".pack");
            else
                e.files[name] = dir / pack / name;
        }
    }
    return e;
}

// The earlier version's bytes of `name`; none when it has none.
std::optional<Bytes> EarlierBytes(const Earlier& e, const std::string& name) {
    if (const auto f = e.files.find(name); f != e.files.end())
        return fs::is_regular_file(f->second) ? std::optional(IOEx::ReadAllBytes(f->second.string())) : std::nullopt;
    if (const auto p = e.packed.find(name); p != e.packed.end())
        if (const auto pack = QorFilePacker::FromFile(p->second.string())) return pack->GetFile(name);
    return std::nullopt;
}

struct Patched {
    std::string name;  // asset name, the file's path below PATCH_DIR
    enum class Kind { CodePack, Asset, NewAsset } kind = Kind::Asset;
    std::string md5;
    std::uint64_t size = 0;
};

void Build(const PatchArgs& args, std::ostream& out) {
    const Offer offer = MakeOffer(args.offer);  // usage errors first
    if (!(args.deltaMaxRatio > 0 && args.deltaMaxRatio <= 1))
        throw Failure("--delta-max-ratio takes a fraction above 0 and at most 1", fmt::format("{}", args.deltaMaxRatio),
                      kUsage);
    std::vector<Earlier> earlier;
    for (const std::string& dir : args.deltaFrom) earlier.push_back(ReadEarlier(dir));
    const fs::path app = args.app, changed = args.changed;
    if (!fs::is_directory(app)) throw Failure(fs::exists(app) ? "not a folder" : "no such folder", args.app);
    if (!fs::is_directory(changed)) throw Failure(fs::exists(changed) ? "not a folder" : "no such folder", args.changed);

    const Doc version = ReadJson(app / "Version.json");
    const std::int64_t bigVersion = version.integer(version.root, "", "bigVersion");
    const std::int64_t appAssetVersion = version.integer(version.root, "", "assetVersion");
    if (!args.assetVersion && appAssetVersion >= std::numeric_limits<std::int32_t>::max())
        throw Failure("the application's asset version leaves no room for a patch; give --asset-version", Shown(version.path));
    const std::int64_t assetVersion = args.assetVersion.value_or(appAssetVersion + 1);
    if (assetVersion <= appAssetVersion)
        throw Failure("--asset-version must be greater than the application's asset version " + std::to_string(appAssetVersion),
                      std::to_string(assetVersion), kUsage);
    const AppCatalogue catalogue = ReadCatalogue(app);

    // The changed files: the scripts under lua/ (a real folder, as the listing walks it), the rest assets.
    const fs::path scripts = changed / kScripts;
    const bool hasScriptFolder = fs::symlink_status(scripts).type() == fs::file_type::directory;
    std::vector<FoundFile> assets;
    bool withScripts = false;
    for (auto& f : ListFiles(changed)) {
        if (hasScriptFolder && f.rel.starts_with(std::string(kScripts) + "/") && f.rel.ends_with(".lua"))
            withScripts = true;
        else
            assets.push_back(std::move(f));
    }
    if (assets.empty() && !withScripts) throw Failure("nothing to patch in", args.changed);
    for (const auto& f : assets)
        if (auto why = RefusedName(f.rel, withScripts); !why.empty()) throw Failure(why, Shown(f.path));
    if (withScripts && catalogue.basePack.empty()) throw Failure(catalogue.noBase, Shown(app / "AssetPackInfo.json"));

    // Nothing is written before every check that needs no building has passed.
    const fs::path target = Clean(args.out);
    CheckApart(target, Clean(changed), "the patch and the changed folders");
    CheckApart(target, Clean(app), "the patch and the application folders");
    std::optional<SigningKey> key;
    if (args.sign) {
        // A key among the changed files would be published; one in PATCH_DIR would be replaced.
        if (IsWithin(*args.sign, changed)) throw Failure("the signing key lies inside the changed folder", *args.sign);
        if (IsWithin(*args.sign, target)) throw Failure("the signing key lies inside the patch folder", *args.sign);
        key = ReadSigningKey(*args.sign);
        for (const auto& f : assets)  // a link or a hard link to it
            if (fs::equivalent(f.path, *args.sign)) throw Failure("the signing key is a changed file", Shown(f.path));
    }
    CheckReplaceable(target);
    fs::create_directories(target.parent_path());
    TempPath work(target, "work", TempPath::Kind::Folder);
    TempPath stage(target, "new", TempPath::Kind::Folder);
    const bool content = args.layout != "flat";
    // The content layout builds the files apart and moves each to its digest's folder.
    const fs::path built = content ? work.path() / "built" : stage.path();

    std::vector<Patched> patched;
    size_t scriptCount = 0;
    std::string baseDigest;
    if (withScripts) {
        const Bytes ext = BaseDigest(catalogue.basePack.string());
        baseDigest.assign(ext.begin(), ext.end());
        const fs::path staged = work.path() / "lua";
        scriptCount = StageScripts(scripts, staged);
        PackInto(staged, ListFiles(staged), built / kPatchCodePack, ext);
        patched.push_back({std::string(kPatchCodePack), Patched::Kind::CodePack, {}, 0});
    }
    for (const auto& f : assets) {
        const fs::path to = built / f.rel;
        fs::create_directories(to.parent_path());
        fs::copy_file(f.path, to);
        const auto kind = catalogue.assets.contains(f.rel) ? Patched::Kind::Asset : Patched::Kind::NewAsset;
        patched.push_back({f.rel, kind, {}, 0});
    }
    std::sort(patched.begin(), patched.end(), [](const Patched& a, const Patched& b) { return a.name < b.name; });

    OrderedJson details = OrderedJson::array();
    size_t fresh = 0;
    for (auto& p : patched) {
        const fs::path file = built / p.name;
        p.size = FileSize(file);
        p.md5 = SystemExt::MD5Helper::ComputeFileHash(file.string());
        details.push_back({{"name", p.name}, {"md5", p.md5}, {"size", p.size}, {"ver", assetVersion}});
        std::string deltaLines;
        OrderedJson deltas = OrderedJson::array();
        if (!earlier.empty()) {
            const Bytes now = IOEx::ReadAllBytes(file.string());
            std::set<std::string> sources;  // one delta per earlier version, however many folders hold it
            for (const Earlier& e : earlier) {
                const std::optional<Bytes> old = EarlierBytes(e, p.name);
                if (!old) continue;
                const std::string from = SystemExt::MD5Helper::ComputeHash(std::span<const std::uint8_t>(*old));
                if (!sources.insert(from).second) continue;
                if (delta::WindowLogFor(old->size(), now.size()) == 0) {
                    deltaLines += fmt::format("  no delta from {} ({}): a version is larger than {} MiB\n", from, e.shown,
                                              (std::uint64_t{1} << delta::kMaxWindowLog) >> 20);
                    continue;
                }
                const std::string d = delta::Make(*old, now, kDeltaLevel);
                if (static_cast<double>(d.size()) >= args.deltaMaxRatio * static_cast<double>(p.size)) {
                    deltaLines += fmt::format("  no delta from {} ({}): {} bytes, not under {:g} of the file\n", from,
                                              e.shown, d.size(), args.deltaMaxRatio);
                    continue;
                }
                const std::string md5 = SystemExt::MD5Helper::ComputeHash(std::string_view(d));
                const std::string url = std::string(kFiles) + "/" + md5 + "/" + p.name + ".delta";
                fs::create_directories((stage.path() / url).parent_path());
                WriteText(stage.path() / url, d);
                deltas.push_back({{"from", from}, {"md5", md5}, {"size", d.size()}, {"url", url}});
                deltaLines += fmt::format("  delta from {} ({}): {} bytes, {:.1f}% of the file\n", from, e.shown,
                                          d.size(), p.size ? 100.0 * static_cast<double>(d.size()) / static_cast<double>(p.size) : 0.0);
            }
        }
        if (content) {
            const std::string url = std::string(kFiles) + "/" + p.md5 + "/" + p.name;
            fs::create_directories((stage.path() / url).parent_path());
            fs::rename(file, stage.path() / url);
            details.back()["url"] = url;
        }
        if (!deltas.empty()) details.back()["deltas"] = deltas;
        switch (p.kind) {
            case Patched::Kind::CodePack:
                out << "code pack " << p.name << ": " << Count(scriptCount, "script") << ", " << p.size
                    << " bytes, for the base code pack " << baseDigest << '\n';
                break;
            case Patched::Kind::Asset: out << "asset " << p.name << ": " << p.size << " bytes\n"; break;
            case Patched::Kind::NewAsset:
                ++fresh;
                out << "new asset " << p.name << ": " << p.size << " bytes (not in the application's catalogue)\n";
                break;
        }
        out << deltaLines;
    }
    // Every name is written as the patch folder holds it: canonical, as the updater requires.
    for (const auto& p : patched)
        if (auto why = UnsafeRelativePath(p.name); !why.empty()) throw Failure("unsafe asset name (" + why + ")", p.name);
    OrderedJson manifest = {{"bigVersion", bigVersion}, {"assetVersion", assetVersion}};
    Stamp(manifest, offer);
    if (withScripts) manifest["baseCodePackMd5"] = baseDigest;
    manifest["details"] = details;
    const std::string manifestText = manifest.dump(2) + "\n";
    WriteText(stage.path() / kManifest, manifestText);
    if (key) WriteText(stage.path() / kSignature, ed25519::Sign(key->pem, manifestText) + "\n");
    WriteMarker(stage.path());
    SwapIn(stage, target);
    if (key) out << "signed " << kManifest << " with " << *args.sign << " (public key " << key->publicHex << ")\n";
    out << "patch set " << args.out << ": " << Count(patched.size(), "file") << " (" << fresh << " new), asset version "
        << assetVersion << " over " << appAssetVersion << '\n';
}

void ResignSet(const ResignArgs& args, std::ostream& out) {
    const Offer offer = MakeOffer(args.offer);  // usage errors first
    const fs::path dir = args.dir;
    if (!fs::is_directory(dir)) throw Failure(fs::exists(dir) ? "not a folder" : "no such folder", args.dir);
    const fs::path target = Clean(dir);
    if (!fs::exists(target / kMarker))
        throw Failure("not a patch set qorpack patch wrote (no .qorpack marker)", args.dir);
    if (IsWithin(args.key, target)) throw Failure("the signing key lies inside the patch folder", args.key);
    const SigningKey key = ReadSigningKey(args.key);

    // The version stays as it is: every listed file must be there, at its size and digest.
    const Doc doc = ReadJson(target / kManifest);
    const std::int64_t assetVersion = doc.integer(doc.root, "", "assetVersion");
    const Json& details = doc.member(doc.root, "", "details");
    if (!details.is_array()) doc.fail("details must be an array");
    std::vector<std::string> names;  // the files' places in DIR
    for (size_t i = 0; i < details.size(); ++i) {
        const std::string at = "details[" + std::to_string(i) + "]";
        if (!details[i].is_object()) doc.fail(at + " must be an object");
        const std::string name = PlaceOf(doc, details[i], at);
        const fs::path file = target / name;
        if (!fs::is_regular_file(file)) throw Failure("a file the manifest lists is missing", Shown(file));
        if (FileSize(file) != static_cast<std::uint64_t>(doc.integer(details[i], at + ".", "size")) ||
            ToLowerAscii(SystemExt::MD5Helper::ComputeFileHash(file.string())) !=
                ToLowerAscii(doc.text(details[i], at + ".", "md5")))
            throw Failure("a file differs from its size or digest in the manifest (build the patch set again)",
                          Shown(file));
        names.push_back(name);
        for (const ListedDelta& d : DeltasOf(doc, details[i], at)) {
            if (!Matches(target / d.place, d.size, d.md5))
                throw Failure("a delta the manifest lists is missing or differs from its size or digest (build the "
                              "patch set again)",
                              Shown(target / d.place));
            names.push_back(d.place);
        }
    }

    OrderedJson manifest;
    try {
        manifest = OrderedJson::parse(IOEx::ReadAllText((target / kManifest).string()));
    } catch (const OrderedJson::exception&) {
        doc.fail("not valid JSON");
    }
    Stamp(manifest, offer);
    const std::string manifestText = manifest.dump(2) + "\n";

    // Rebuilt beside itself with the files linked, then swapped in whole.
    TempPath stage(target, "new", TempPath::Kind::Folder);
    for (const std::string& name : names) {
        const fs::path to = stage.path() / name;
        fs::create_directories(to.parent_path());
        std::error_code ec;
        fs::create_hard_link(target / name, to, ec);
        if (ec) fs::copy_file(target / name, to);
    }
    WriteText(stage.path() / kManifest, manifestText);
    WriteText(stage.path() / kSignature, ed25519::Sign(key.pem, manifestText) + "\n");
    WriteMarker(stage.path());
    SwapIn(stage, target);
    out << "re-signed " << kManifest << " of " << args.dir << " with " << args.key << " (public key " << key.publicHex
        << ")\n";
    out << "asset version " << assetVersion << ", made at " << UtcText(offer.madeAt) << ", expires at "
        << UtcText(offer.expiresAt) << offer.summary;
    if (!offer.revoke.empty()) out << ", revokes " << fmt::format("{}", fmt::join(manifest["revoked"].get<std::vector<std::int32_t>>(), ", "));
    out << '\n';
}

// Copies `from` to `to` through a temporary beside it and a rename, unless `to` already holds
// the same bytes. True when copied.
bool Place(const fs::path& from, const fs::path& to, std::uint64_t size, const std::string& md5) {
    if (fs::is_regular_file(to) && FileSize(to) == size &&
        ToLowerAscii(SystemExt::MD5Helper::ComputeFileHash(to.string())) == ToLowerAscii(md5))
        return false;
    fs::create_directories(to.parent_path());
    CopyWhole(from, to);
    return true;
}

void PublishSet(const PublishArgs& args, std::ostream& out) {
    const fs::path dir = args.dir;
    if (!fs::is_directory(dir)) throw Failure(fs::exists(dir) ? "not a folder" : "no such folder", args.dir);
    const fs::path source = Clean(dir), tree = Clean(args.to);
    if (fs::exists(tree) && !fs::is_directory(tree)) throw Failure("the publishing tree is not a folder", args.to);
    CheckApart(source, tree, "the patch set and the publishing tree");

    // Every listed file must be in DIR at its size and digest before anything is published.
    const Doc doc = ReadJson(source / kManifest);
    const Json& details = doc.member(doc.root, "", "details");
    if (!details.is_array()) doc.fail("details must be an array");
    struct Listed {
        std::string place, md5;
        std::uint64_t size;
    };
    std::vector<Listed> files;
    bool content = !details.empty();
    for (size_t i = 0; i < details.size(); ++i) {
        const std::string at = "details[" + std::to_string(i) + "]";
        if (!details[i].is_object()) doc.fail(at + " must be an object");
        content = content && details[i].contains("url");
        Listed l{PlaceOf(doc, details[i], at), doc.text(details[i], at + ".", "md5"), 0};
        const std::int64_t size = doc.integer(details[i], at + ".", "size");
        if (size < 0) doc.fail(at + ".size must not be negative");
        l.size = static_cast<std::uint64_t>(size);
        const fs::path file = source / l.place;
        if (!fs::is_regular_file(file)) throw Failure("a file the manifest lists is missing", Shown(file));
        if (FileSize(file) != l.size || ToLowerAscii(SystemExt::MD5Helper::ComputeFileHash(file.string())) != ToLowerAscii(l.md5))
            throw Failure("a file differs from its size or digest in the manifest (build the patch set again)", Shown(file));
        files.push_back(std::move(l));
        for (const ListedDelta& d : DeltasOf(doc, details[i], at)) {
            if (!Matches(source / d.place, d.size, d.md5))
                throw Failure("a delta the manifest lists is missing or differs from its size or digest (build the "
                              "patch set again)",
                              Shown(source / d.place));
            files.push_back(Listed{d.place, d.md5, d.size});
        }
    }
    const bool signedSet = fs::is_regular_file(source / kSignature);

    size_t copied = 0;
    try {
        fs::create_directories(tree);
        for (const Listed& l : files) {
            const bool c = Place(source / l.place, tree / l.place, l.size, l.md5);
            copied += c;
            out << (c ? "copied " : "kept ") << l.place << '\n';
        }
        if (signedSet) {
            CopyWhole(source / kSignature, tree / kSignature);
            out << "copied " << kSignature << '\n';
        } else if (fs::exists(tree / kSignature)) {
            // An older version's signature would not match the new manifest.
            fs::remove(tree / kSignature);
            out << "removed " << kSignature << " (the new manifest is not signed)\n";
        }
    } catch (const std::exception& e) {
        throw Failure(fmt::format("publishing stopped before the manifest, which is as it was (mend the cause and "
                                  "publish again): {}",
                                  e.what()),
                      args.to);
    }
    CopyWhole(source / kManifest, tree / kManifest);
    out << "copied " << kManifest << '\n';
    out << "published asset version " << doc.integer(doc.root, "", "assetVersion") << " to " << args.to << ": "
        << Count(copied, "file") << " copied, " << files.size() - copied << " kept\n";
    out << "cache headers:\n";
    if (content)
        out << "  " << kFiles << "/*  Cache-Control: " << kImmutableCache << '\n';
    else
        out << "  listed files  Cache-Control: " << kShortCache
            << " (a flat set reuses addresses; publish it with --layout content to cache files for long)\n";
    out << "  " << kManifest << "  Cache-Control: " << kShortCache << '\n';
    out << "  " << kSignature << "  Cache-Control: " << kShortCache << '\n';
}

}  // namespace

int Publish(const PublishArgs& args, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        PublishSet(args, out);
        return kOk;
    });
}

int Patch(const PatchArgs& args, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        Build(args, out);
        return kOk;
    });
}

int Resign(const ResignArgs& args, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        ResignSet(args, out);
        return kOk;
    });
}

}  // namespace qor::qorpack
