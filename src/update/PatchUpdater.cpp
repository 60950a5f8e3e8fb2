#include "update/PatchUpdater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <random>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "assets/AssetFileManager.h"
#include "assets/InstalledBuild.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Errors.h"
#include "platform/engine/JsonRecord.h"
#include "platform/engine/Log.h"
#include "platform/engine/OutsideWork.h"
#include "platform/engine/PathText.h"
#include "platform/engine/Prefs.h"
#include "platform/engine/Trace.h"
#include "update/PatchFetch_private.h"
#include "update/PatchFiles_private.h"
#include "util/Ed25519.h"
#include "util/IOEx.h"
#include "util/MD5Helper.h"

#ifndef QOR_UPDATE_PUBLIC_KEY
#define QOR_UPDATE_PUBLIC_KEY ""
#endif

namespace qor {

using engine::Log;
using namespace update_private;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kManifest = "PatchAssetInfo.json";
constexpr const char* kSignature = "PatchAssetInfo.json.sig";
constexpr const char* kJournal = ".journal";
constexpr std::int64_t kMaxSignatureBytes = 1024;
constexpr int kPlanTries = 3;        // tries of the manifest and its signature
constexpr int kWrongBytesTries = 3;  // tries of a file whose bytes are refused (digest, length, range)
constexpr double kMiB = 1048576.0;

// The share of installs a manifest offers its version to (PatchUpdater.h).
struct Rollout {
    double percent = 100;
    std::int64_t startAt = 0;  // seconds since the epoch; with rampHours
    double rampHours = 0;      // 0: no ramp
    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("percent", &Rollout::percent), Member("startAt", &Rollout::startAt),
                          Member("rampHours", &Rollout::rampHours)};
    }
    // The percentage at `now`.
    double ShareAt(std::int64_t now) const {
        if (rampHours <= 0) return percent;
        return percent * std::clamp(static_cast<double>(now - startAt) / (rampHours * 3600.0), 0.0, 1.0);
    }
};

// The update's own members of the manifest (assets/AssetRecords.h): an older asset version is
// followed only when the server says so; when it was made and when it expires; the base code
// pack it was built for; the share of installs offered it; the versions to leave.
struct ManifestExtras {
    bool downgrade = false;
    std::int64_t madeAt = 0;      // seconds since the epoch; 0: not said
    std::int64_t expiresAt = 0;   // seconds since the epoch; 0: never
    std::string baseCodePackMd5;  // "": not said
    Rollout rollout;
    std::vector<std::int32_t> revoked;
    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("downgrade", &ManifestExtras::downgrade), Member("madeAt", &ManifestExtras::madeAt),
                          Member("expiresAt", &ManifestExtras::expiresAt),
                          Member("baseCodePackMd5", &ManifestExtras::baseCodePackMd5),
                          Member("rollout", &ManifestExtras::rollout), Member("revoked", &ManifestExtras::revoked)};
    }
};

// Where each file of a content-addressed patch set is published: "url" of a detail, relative to
// the server's base (files/<digest>/<name>); a detail without one is fetched by its name.
struct DetailUrl {
    std::string name, url;
    static constexpr auto JsonFields() {
        using engine::json::Member;
        return std::tuple{Member("name", &DetailUrl::name), Member("url", &DetailUrl::url)};
    }
};
struct ManifestUrls {
    std::vector<DetailUrl> details;
    static constexpr auto JsonFields() { return std::tuple{engine::json::Member("details", &ManifestUrls::details)}; }
};

std::string UtcText(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!::gmtime_r(&t, &tm)) return fmt::format("{} s after the epoch", seconds);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// The keys of a list separated by commas or white space.
std::vector<std::string> SplitKeys(std::string_view list) {
    std::vector<std::string> keys;
    std::string key;
    for (const char c : std::string(list) + ",") {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!key.empty()) keys.push_back(std::exchange(key, {}));
        } else {
            key += c;
        }
    }
    return keys;
}

std::string WithoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Calls `f` with the data folder's preferences: the running engine's own when it runs on that
// folder (its copy in memory stays the one written), else the file read afresh. Main thread only.
template <typename F>
void WithPrefs(const std::string& dataDir, F&& f) {
    const std::string dir = WithoutTrailingSlash(dataDir);
    if (engine::Engine* e = engine::Engine::Current()) {
        std::error_code ec1, ec2;
        if (fs::weakly_canonical(WithoutTrailingSlash(e->persistentDataPath()), ec1) == fs::weakly_canonical(dir, ec2) &&
            !ec1 && !ec2) {
            f(e->prefs());
            return;
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    engine::Prefs prefs(dir);
    f(prefs);
}

template <typename T>
std::optional<T> ParsePref(const std::string& text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

struct Folders {
    std::string live, next, prev, state, rejected;
    explicit Folders(const std::string& dataDir) {
        std::string d = dataDir;
        if (!d.empty() && d.back() != '/') d += '/';
        live = d + "Patch";
        next = d + std::string(AssetFileManager::STAGING_FOLDER);
        prev = d + std::string(AssetFileManager::PREVIOUS_FOLDER);
        state = d + std::string(AssetFileManager::PATCH_STATE_FILE);
        rejected = d + "Patch.rejected";
    }
};

// A failure that ends this update: `transient` ones were retried until the tries or the time ran out.
struct UpdateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct CancelledError {};
struct StoppedError {};  // another file's transfer failed: this one stops too

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsDigest(const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string MiB(std::uint64_t bytes) { return fmt::format("{}", static_cast<std::uint64_t>(std::ceil(bytes / kMiB))); }

std::optional<std::uint64_t> StatvfsFree(const std::string& dir) {
    struct statvfs st{};
    if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// The manifest the data folder's Patch/ holds, when it reads.
std::optional<PatchAssetInfo> ReadLiveManifest(const Folders& f) {
    try {
        return engine::json::FromJson<PatchAssetInfo>(IOEx::ReadAllText(f.live + "/" + kManifest));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// When the manifest the live folder holds was made; 0 when it does not say or does not read.
std::int64_t LiveMadeAt(const Folders& f) {
    try {
        const auto extras = engine::json::FromJson<ManifestExtras>(IOEx::ReadAllText(f.live + "/" + kManifest));
        return extras ? extras->madeAt : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Removes what the listed version does not hold: unlisted files (old files, "_tmp" markers, the
// staging journal) and folders left empty. A manifest that does not read keeps everything.
void CleanLive(const Folders& f, const std::optional<PatchAssetInfo>& manifest) {
    if (!manifest) return;  // nothing to go by: the catalogue sets such a folder aside itself
    std::set<std::string> keep{kManifest, kSignature};
    for (const auto& d : manifest->details) keep.insert(d.name);
    std::error_code ec;
    std::vector<fs::path> files, dirs;
    for (auto it = fs::recursive_directory_iterator(f.live, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), f.live, ec).generic_string();
        if (it->is_directory(ec) && !it->is_symlink(ec))
            dirs.push_back(it->path());
        else if (!keep.contains(rel))
            files.push_back(it->path());
    }
    for (const auto& p : files) fs::remove(p, ec);
    std::sort(dirs.begin(), dirs.end(), std::greater<>());  // deepest first
    for (const auto& p : dirs)
        if (fs::is_empty(p, ec)) fs::remove(p, ec);
}

// Flushes every folder below `dir`, deepest first, and then `dir` itself.
void FlushFolders(const std::string& dir) {
    std::vector<std::string> dirs;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory() && !it->is_symlink()) dirs.push_back(it->path().string());
    std::sort(dirs.begin(), dirs.end(), std::greater<>());
    for (const std::string& d : dirs) SyncPath(d);
    SyncPath(dir);
}

}  // namespace

const char* PatchUpdater::Name(State s) {
    switch (s) {
        case State::Idle: return "idle";
        case State::Planning: return "planning";
        case State::Downloading: return "downloading";
        case State::Ready: return "ready";
        case State::UpToDate: return "up to date";
        case State::Failed: return "failed";
        case State::Switched: return "switched";
        case State::Cancelled: return "cancelled";
    }
    return "idle";
}

std::string PatchUpdater::BuildPublicKey() { return QOR_UPDATE_PUBLIC_KEY; }

std::string PatchUpdater::ChoosePublicKey(const std::string& compiled) {
    if (!compiled.empty()) return compiled;
    const std::optional<std::string> text = IOEx::ReadAllTextFromStreamingAssets(kPackagedKeyFile);
    if (!text) return {};
    std::string key = *text;
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    if (!ed25519::IsPublicKeyText(key))
        engine::ThrowError(engine::ErrorKind::InvalidArgument,
                           fmt::format("the application package's {} holds no public key (64 hexadecimal digits); "
                                       "build the package again with `qorpack app --update-key KEY.pub`",
                                       kPackagedKeyFile));
    return key;
}

PatchUpdater::PatchUpdater(PatchUpdaterOptions options) : options_(std::move(options)) {
    while (!options_.server.empty() && options_.server.back() == '/') options_.server.pop_back();
    if (!options_.freeSpace) options_.freeSpace = StatvfsFree;
    if (!options_.now)
        options_.now = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    // What the preferences keep is read here, on the caller's (main) thread, never by the worker.
    try {
        WithPrefs(options_.dataDir, [&](engine::Prefs& prefs) {
            keptMade_ = ParsePref<std::int64_t>(prefs.GetString(kMadePref)).value_or(0);
            if (options_.rolloutBucket) return;
            const std::optional<std::int32_t> kept = ParsePref<std::int32_t>(prefs.GetString(kBucketPref));
            if (kept && *kept >= 0 && *kept < kRolloutBuckets) {
                bucket_ = *kept;
                return;
            }
            // Drawn once; a reinstall keeps it, so the install stays inside a rollout it was in.
            std::random_device random;
            bucket_ = std::uniform_int_distribution<std::int32_t>(0, kRolloutBuckets - 1)(random);
            prefs.SetString(kBucketPref, std::to_string(bucket_));
        });
    } catch (const std::exception& e) {
        Log::Warning("PatchUpdater: the preferences do not keep the update's record ({}); the rollout bucket holds for "
                     "this run only",
                     e.what());
    }
    if (options_.rolloutBucket) bucket_ = std::clamp(*options_.rolloutBucket, 0, kRolloutBuckets - 1);
}

namespace {
// The digest of the base code pack the catalogue names, read as the script loader reads it; ""
// when there is none or it does not read (the manifest's base is then left unchecked).
std::string BaseCodePackMd5() {
    const auto base = AssetFileManager::GetAssetFile("Lua/lua_base.pack");
    if (!base) return {};
    const std::string package = AssetFileManager::INSTALL_DIR();
    try {
        const std::optional<Bytes> bytes = base->path.starts_with(package)
                                               ? IOEx::ReadAllBytesFromStreamingAssets(base->path.substr(package.size()))
                                               : IOEx::ReadAllBytes(base->path);
        return bytes ? SystemExt::MD5Helper::ComputeHash(std::span<const std::uint8_t>(*bytes)) : std::string();
    } catch (const engine::PlatformError&) {
        return {};
    }
}

PatchUpdaterOptions ScriptOptions(const std::string& server) {
    PatchUpdaterOptions o;
    o.server = server;
    o.dataDir = AssetFileManager::LOCAL_DIR();
    o.app = *AssetFileManager::GetVersionInApp();
    o.publicKey = PatchUpdater::ChoosePublicKey(PatchUpdater::BuildPublicKey());
    o.baseCodePackMd5 = BaseCodePackMd5();
    return o;
}
}  // namespace

PatchUpdater::PatchUpdater(const std::string& server) : PatchUpdater(ScriptOptions(server)) {}

PatchUpdater::~PatchUpdater() {
    Cancel();
    if (worker_.joinable()) worker_.join();
}

void PatchUpdater::Start() {
    const State s = state();
    if (s == State::Planning || s == State::Downloading) return;
    if (worker_.joinable()) worker_.join();
    cancel_ = false;
    {
        std::lock_guard lock(m_);
        error_.clear();
        progress_ = {};
    }
    state_ = State::Planning;
    worker_ = std::thread([this, work = engine::OutsideWork::Token("the hot update")] { Work(); });
}

void PatchUpdater::Cancel() {
    {
        std::lock_guard lock(m_);
        cancel_ = true;
    }
    wake_.notify_all();
}

std::string PatchUpdater::error() const {
    std::lock_guard lock(m_);
    return error_;
}

PatchUpdater::Progress PatchUpdater::progress() const {
    std::lock_guard lock(m_);
    return progress_;
}

PatchUpdater::State PatchUpdater::Run() {
    Start();
    if (worker_.joinable()) worker_.join();
    if (state() == State::Ready) Switch();
    return state();
}

// ---- the worker: plan and stage --------------------------------------------------------------

namespace {

// Checks completed files off the download path: each file's digest is computed from its bytes
// on disk, a good file is flushed and then recorded done in the journal (several in one flushed
// write), a wrong one is emptied and handed back. The next file downloads meanwhile. A record
// says done only for a file already checked and flushed.
class Finisher {
public:
    struct Wrong {
        std::string name, got;  // a file whose digest was not the manifest's, and its digest
    };

    Finisher(StageJournal::Writer& journal, const std::function<void(std::string_view)>& onStep)
        : journal_(journal), onStep_(onStep), thread_([this] { Run(); }) {}
    ~Finisher() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        for (const Item& i : queue_) ::close(i.fd);
    }
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;

    // Takes the descriptor of a complete file (a name of its own: never a link) and its
    // expected digest.
    void Add(int fd, std::string name, std::string md5) {
        {
            std::lock_guard lock(m_);
            queue_.push_back({fd, std::move(name), std::move(md5)});
        }
        wake_.notify_all();
    }
    // Waits until every file added is checked, and each good one flushed and recorded; gives
    // the wrong ones (emptied, to fetch again). Throws the first file-system failure.
    std::vector<Wrong> Drain() {
        std::unique_lock lock(m_);
        idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || !error_.empty(); });
        if (!error_.empty()) throw UpdateError(error_);
        return std::exchange(wrong_, {});
    }

private:
    struct Item {
        int fd;
        std::string name, md5;
    };
    // The digest of the whole file, read from its descriptor; "" when it cannot be read.
    static std::string DigestOf(int fd, const std::string& name) {
        try {
            return SystemExt::MD5Helper::ComputeDescriptorHash(fd, name);
        } catch (const engine::PlatformError&) {
            return {};
        }
    }
    void Run() {
        engine::trace::NameThread("hot update: digests");
        std::unique_lock lock(m_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) {
                if (stop_) return;
                continue;
            }
            std::vector<Item> batch(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
            queue_.clear();
            busy_ = true;
            lock.unlock();
            std::string failure, lines;
            std::vector<Wrong> wrong;
            engine::trace::Span span("update", "Check digests");
            for (const Item& i : batch) {
                if (failure.empty()) {
                    const std::string got = DigestOf(i.fd, i.name);
                    if (got != i.md5) {
                        if (::ftruncate(i.fd, 0) != 0)
                            failure = fmt::format("{}: {}", i.name, std::generic_category().message(errno));
                        wrong.push_back({i.name, got});
                    } else if (::fsync(i.fd) != 0 && errno != EINVAL) {
                        failure = fmt::format("{}: {}", i.name, std::generic_category().message(errno));
                    } else {
                        lines += StageJournal::DoneLine(i.name, i.md5);
                    }
                }
                ::close(i.fd);
            }
            if (failure.empty() && !lines.empty()) {
                try {
                    if (onStep_) onStep_("done");
                    journal_.Append(lines, true);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            }
            lock.lock();
            busy_ = false;
            if (!failure.empty() && error_.empty()) error_ = failure;
            wrong_.insert(wrong_.end(), wrong.begin(), wrong.end());
            idle_.notify_all();
        }
    }

    StageJournal::Writer& journal_;
    const std::function<void(std::string_view)>& onStep_;
    std::mutex m_;
    std::condition_variable wake_, idle_;
    std::deque<Item> queue_;
    std::vector<Wrong> wrong_;
    bool busy_ = false, stop_ = false;
    std::string error_;
    std::thread thread_;  // last: it starts once the rest is built
};

// Why `name` cannot be a file of the patch folder as written ("" when it can). The name is
// compared as written with the folder's files, so it must be canonical: relative, "/" between
// non-empty components, none of them "." or "..".
std::string NameProblem(const std::string& name) {
    if (name.empty()) return "an empty name";
    if (name.find('\0') != std::string::npos) return "a NUL byte";
    if (name.find('\\') != std::string::npos) return "a backslash";
    if (name.front() == '/') return "an absolute path";
    for (size_t start = 0;;) {
        const size_t end = name.find('/', start);
        const std::string_view part = std::string_view(name).substr(start, end == std::string::npos ? end : end - start);
        if (part.empty()) return end == std::string::npos ? "a trailing '/'" : "a doubled '/'";
        if (part == "." || part == "..") return fmt::format("a '{}' component", part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (name == kManifest || name == kSignature || name == kJournal) return "a name the update keeps for itself";
    if (name.ends_with(".tmp")) return "a name the update uses for its temporary files";
    if (!installed_build::IsContainedName(name)) return "a name that leaves the folder";
    return {};
}

// Why `url`, a file's published place relative to the server's base, is refused ("" when it is
// taken): it must stay below the base as written, so it is canonical like a name, and holds
// nothing a URL reads otherwise (a scheme, a query, a fragment, an escape, a space).
std::string UrlProblem(const std::string& url) {
    if (url.empty()) return "an empty address";
    if (url.front() == '/') return "an absolute path";
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return "a byte outside printable ASCII";
        if (c == '\\' || c == '?' || c == '#' || c == '%' || c == ':')
            return fmt::format("a '{}'", c);
    }
    for (size_t start = 0;;) {
        const size_t end = url.find('/', start);
        const std::string_view part = std::string_view(url).substr(start, end == std::string::npos ? end : end - start);
        if (part.empty()) return end == std::string::npos ? "a trailing '/'" : "a doubled '/'";
        if (part == "." || part == "..") return fmt::format("a '{}' component", part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// The manifest's rules, checked before anything is fetched: the application's big version; every
// name one the patch folder holds as written, listed once, with a digest and a size in bounds,
// and the sizes' sum in bounds; the base code pack this build has; made no earlier than the
// newest manifest this install has accepted; not expired; a rollout in bounds. Throws UpdateError
// naming what is wrong.
void CheckManifest(const std::string& url, const PatchAssetInfo& m, const ManifestExtras& extras,
                   const ManifestUrls& urls, const PatchUpdaterOptions& o, std::int64_t newestMade, std::int64_t now) {
    if (m.bigVersion != o.app.bigVersion)
        throw UpdateError(fmt::format("{}: the manifest is for big version {}, the application's is {}", url,
                                      m.bigVersion, o.app.bigVersion));
    if (!extras.baseCodePackMd5.empty() && !o.baseCodePackMd5.empty() &&
        Upper(extras.baseCodePackMd5) != Upper(o.baseCodePackMd5))
        throw UpdateError(fmt::format("{}: this patch is for another build of the game: it was built against the base "
                                      "code pack {}, this build's is {}; publish a patch set made for this build",
                                      url, engine::PrintableText(extras.baseCodePackMd5), Upper(o.baseCodePackMd5)));
    if (extras.madeAt < newestMade)
        throw UpdateError(fmt::format("{}: the manifest was made at {} (\"madeAt\"), before the newest one this device "
                                      "has accepted ({}); an older manifest is never installed again, downgrade or not",
                                      url, extras.madeAt, newestMade));
    if (extras.expiresAt != 0 && now >= extras.expiresAt)
        throw UpdateError(fmt::format("{}: the update server's manifest expired at {}", url, UtcText(extras.expiresAt)));
    const Rollout& r = extras.rollout;
    if (!(r.percent >= 0 && r.percent <= 100) || !(r.rampHours >= 0 && std::isfinite(r.rampHours)))
        throw UpdateError(fmt::format("{}: the rollout (percent {}, rampHours {}) is out of bounds: percent is 0 to 100, "
                                      "rampHours 0 or more",
                                      url, r.percent, r.rampHours));
    std::set<std::string> names;
    std::int64_t total = 0;
    for (const auto& d : m.details) {
        if (const std::string why = NameProblem(d.name); !why.empty())
            throw UpdateError(fmt::format("{}: the name '{}' is not one the patch folder can hold ({})", url,
                                          engine::PrintableText(d.name), why));
        if (!names.insert(d.name).second) throw UpdateError(fmt::format("{}: '{}' is listed twice", url, d.name));
        if (!IsDigest(d.md5) || d.size < 0)
            throw UpdateError(fmt::format("{}: '{}' has no valid md5 and size", url, d.name));
        if (d.size > PatchUpdater::kMaxPatchBytes)
            throw UpdateError(fmt::format("{}: '{}' lists {} bytes, more than the {} bytes a patch file may have", url,
                                          d.name, d.size, PatchUpdater::kMaxPatchBytes));
        if (__builtin_add_overflow(total, d.size, &total) || total > PatchUpdater::kMaxPatchBytes)
            throw UpdateError(fmt::format("{}: the files listed up to '{}' add up to more than the {} bytes a patch "
                                          "set may have",
                                          url, d.name, PatchUpdater::kMaxPatchBytes));
    }
    for (const DetailUrl& d : urls.details) {
        if (d.url.empty()) continue;
        if (const std::string why = UrlProblem(d.url); !why.empty())
            throw UpdateError(fmt::format("{}: the address '{}' of '{}' is not a place below the update server ({}); "
                                          "publish the patch set again with qorpack patch",
                                          url, engine::PrintableText(d.url), engine::PrintableText(d.name), why));
    }
}

// One update's worker-side work; lives on the worker thread.
class Stager {
public:
    Stager(const PatchUpdaterOptions& o, const std::atomic<bool>& cancel, std::mutex& m,
           std::condition_variable& wake, PatchUpdater::Progress& progress, std::atomic<PatchUpdater::State>& state)
        : o_(o), f_(o.dataDir), cancel_(cancel), m_(m), wake_(wake), progress_(progress), state_(state),
          session_(o.connectSeconds, o.stallSeconds, o.minRate, cancel, &stop_, [this] { return Overdue(); }),
          deadline_(Clock::now() + o.deadline),
          random_(std::random_device{}()) {}

    struct Planned {
        PatchAssetInfo manifest;
        std::string text, signature, md5;
        bool upToDate = false;
        std::int32_t from = 0;
        std::optional<PatchAssetInfo> live;  // the manifest the live folder holds, when it reads
        std::int64_t madeAt = 0;             // when the manifest says it was made
        std::map<std::string, std::string> urls;  // name -> published place, when the manifest gives one
    };

    // `keptMade`: the newest "madeAt" the preferences keep; `bucket`: this install's rollout bucket.
    Planned Plan(std::atomic<bool>& signedFlag, std::int64_t keptMade, std::int32_t bucket);
    void Stage(const Planned& plan);

private:
    struct Item {
        const PatchAssetDetail* detail;
        std::uint64_t have = 0;  // staged bytes to resume from
    };

    // Throws when the update is cancelled, or stopped by another transfer's failure.
    void CheckGoing() const {
        if (cancel_) throw CancelledError{};
        if (stop_) throw StoppedError{};
    }
    void Step(std::string_view name) {
        CheckGoing();
        if (o_.onStep) o_.onStep(name);
    }
    // Fetches `todo` on up to `connections` connections at once; the first failure stops the rest.
    void FetchAll(const std::vector<Item>& todo, StageJournal& journal, Finisher& finisher, StageJournal::Writer& writer);
    std::string Url(const std::string& name) const { return o_.server + "/" + name; }
    // Where the file `name` is fetched from: its listed place, else its name.
    std::string FileUrl(const std::string& name) const {
        if (urls_)
            if (const auto it = urls_->find(name); it != urls_->end()) return Url(it->second);
        return Url(name);
    }
    std::string FetchSmall(const std::string& name, std::int64_t cap, bool optional404, bool& missing);
    void FetchFile(const PatchAssetDetail& d, std::uint64_t have, StageJournal& journal, Finisher& finisher,
                   StageJournal::Writer& writer, Session& session);
    // Waits before try `attempt` (1-based) of a transient failure; throws when out of tries or time.
    void Backoff(int attempt, const update_private::Response& r, const std::string& what, int tries = 0);
    [[noreturn]] void SpaceFailure(std::uint64_t stillToFetch);
    std::uint64_t Count(std::uint64_t bytes);  // the bytes this run has written, these included
    // Why the server has kept the start waiting too long ("" while it has not): the plan's
    // manifest and signature past startBound; files without a byte for startBound, or under
    // minRate on average once startBound has passed.
    std::string Overdue() const;
    double BoundSeconds() const { return std::chrono::duration<double>(o_.startBound).count(); }
    void LessRemaining(std::uint64_t bytes);

    const PatchUpdaterOptions& o_;
    Folders f_;
    const std::atomic<bool>& cancel_;
    std::mutex& m_;
    std::condition_variable& wake_;
    PatchUpdater::Progress& progress_;
    std::atomic<PatchUpdater::State>& state_;
    std::atomic<bool> stop_{false};  // a transfer failed: the others stop
    Session session_;
    Clock::time_point deadline_;
    std::mt19937 random_;                          // under m_
    std::atomic<std::uint64_t> written_{0};        // bytes this run wrote
    std::atomic<std::uint64_t> remaining_{0};      // bytes still to fetch
    Clock::time_point rateAt_ = Clock::now();      // under m_
    std::atomic<bool> fetching_{false};            // files, after the plan
    Clock::time_point planUntil_{};                // the plan's manifest and signature by then
    Clock::time_point filesFrom_{};                // when the files began (set before their threads)
    std::atomic<Clock::rep> lastByte_{0};          // when a file's last byte was written
    std::uint64_t rateBytes_ = 0;                  // under m_
    const std::map<std::string, std::string>* urls_ = nullptr;  // the staged plan's, during Stage
};

bool Transient(const Response& r) {
    switch (r.code) {
        case CURLE_OK: return r.status >= 500 || r.status == 429 || r.status == 408;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return true;
        default: return false;
    }
}

std::string Describe(const Response& r, const std::string& url) {
    if (r.code != CURLE_OK) return fmt::format("{}: {}", url, r.error);
    return fmt::format("{}: HTTP {}", url, r.status);
}

std::string Stager::Overdue() const {
    const auto now = Clock::now();
    if (!fetching_) {
        if (now <= planUntil_) return {};
        return fmt::format("no manifest within the {:g} s a start waits for the update check; a later start tries again",
                           BoundSeconds());
    }
    if (now - Clock::time_point(Clock::duration(lastByte_.load())) > o_.startBound)
        return fmt::format("no byte for {:g} s; a later start tries again", BoundSeconds());
    const double elapsed = std::chrono::duration<double>(now - filesFrom_).count();
    if (now - filesFrom_ > o_.startBound && written_.load() < o_.minRate * elapsed)
        return fmt::format("{} bytes in {:.0f} s, under the {} bytes per second the update needs; a later start tries again",
                           written_.load(), elapsed, o_.minRate);
    return {};
}

void Stager::Backoff(int attempt, const Response& r, const std::string& what, int tries) {
    if (tries <= 0) tries = o_.maxAttempts;
    if (attempt >= tries) throw UpdateError(fmt::format("{} (gave up after {} tries)", what, attempt));
    // A server that asks for more time than a start may wait is asked again at a later start.
    if (r.retryAfter && *r.retryAfter * 1000.0 > static_cast<double>(o_.startBound.count()))
        throw UpdateError(fmt::format("{}: the server asks to wait {} s, longer than the {:g} s a start waits; a later "
                                      "start tries again",
                                      what, *r.retryAfter, BoundSeconds()));
    const double base = std::min<double>(o_.backoffCap.count(), o_.backoffBase.count() * std::pow(2.0, attempt - 1));
    double waitMs = 0;
    {
        std::lock_guard lock(m_);
        waitMs = base * std::uniform_real_distribution<double>(0.5, 1.0)(random_);
    }
    if (r.retryAfter) waitMs = std::max(waitMs, *r.retryAfter * 1000.0);
    waitMs = std::min<double>(waitMs, o_.backoffCap.count());
    const auto until = Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(waitMs));
    if (!fetching_ && until > planUntil_)
        throw UpdateError(fmt::format("{} (no manifest within the {:g} s a start waits for the update check; a later "
                                      "start tries again)",
                                      what, BoundSeconds()));
    if (fetching_ && until > Clock::time_point(Clock::duration(lastByte_.load())) + o_.startBound)
        throw UpdateError(fmt::format("{} (no byte for {:g} s; a later start tries again)", what, BoundSeconds()));
    if (until > deadline_) throw UpdateError(fmt::format("{} (the update ran out of time)", what));
    Log::Warning("PatchUpdater: {}; try {} of {} in {} ms", what, attempt + 1, tries,
                 static_cast<std::int64_t>(waitMs));
    std::unique_lock lock(m_);
    wake_.wait_until(lock, until, [this] { return cancel_.load() || stop_.load(); });
    lock.unlock();
    CheckGoing();
}

std::string Stager::FetchSmall(const std::string& name, std::int64_t cap, bool optional404, bool& missing) {
    const std::string url = Url(name);
    missing = false;
    // The plan is fetched while the game waits: a device without network gives up after a
    // few quick tries instead of the files' whole series.
    const int tries = std::min(o_.maxAttempts, kPlanTries);
    for (int attempt = 1;; ++attempt) {
        if (cancel_) throw CancelledError{};
        std::string body;
        bool tooLarge = false;
        Session::Sink sink{[&](const Response& r) { return r.status == 200; },
                           [&](std::string_view piece) {
                               if (static_cast<std::int64_t>(body.size() + piece.size()) > cap) return !(tooLarge = true);
                               body.append(piece);
                               return true;
                           }};
        const Response r = session_.Get(url, 0, "", sink);
        if (!r.gaveUp.empty()) throw UpdateError(fmt::format("{}: {}", url, r.gaveUp));
        if (tooLarge) throw UpdateError(fmt::format("{}: larger than {} bytes", url, cap));
        if (r.code == CURLE_ABORTED_BY_CALLBACK) throw CancelledError{};
        if (r.code == CURLE_OK && r.status == 200) return body;
        if (r.code == CURLE_OK && r.status == 404 && optional404) {
            missing = true;
            return {};
        }
        if (!Transient(r)) throw UpdateError(Describe(r, url));
        Backoff(attempt, r, Describe(r, url), tries);
    }
}

void Stager::LessRemaining(std::uint64_t bytes) {
    std::uint64_t now = remaining_.load();
    while (!remaining_.compare_exchange_weak(now, now - std::min(now, bytes))) {
    }
}

std::uint64_t Stager::Count(std::uint64_t bytes) {
    const std::uint64_t total = written_ += bytes;
    LessRemaining(bytes);
    const auto now = Clock::now();
    lastByte_ = now.time_since_epoch().count();
    std::lock_guard lock(m_);
    progress_.bytesDone += static_cast<std::int64_t>(bytes);
    rateBytes_ += bytes;
    const double dt = std::chrono::duration<double>(now - rateAt_).count();
    if (dt >= 0.25 || (progress_.rate == 0 && dt > 0)) {  // a first figure at once, then every 0.25 s
        const double recent = rateBytes_ / dt;
        progress_.rate = progress_.rate == 0 ? recent : 0.7 * progress_.rate + 0.3 * recent;
        rateAt_ = now;
        rateBytes_ = 0;
    }
    return total;
}

void Stager::SpaceFailure(std::uint64_t stillToFetch) {
    const std::uint64_t free = o_.freeSpace(o_.dataDir).value_or(0);
    throw UpdateError(fmt::format("needs {} MiB, {} MiB free", MiB(stillToFetch + o_.marginBytes), MiB(free)));
}

Stager::Planned Stager::Plan(std::atomic<bool>& signedFlag, std::int64_t keptMade, std::int32_t bucket) {
    Planned p;
    planUntil_ = Clock::now() + o_.startBound;
    if (engine::HoldsNul(o_.server)) throw UpdateError(engine::NulRefusal("PatchUpdater", "server", o_.server));
    bool missing = false;
    p.text = FetchSmall(kManifest, o_.maxManifestBytes, false, missing);
    if (!o_.publicKey.empty()) {
        p.signature = FetchSmall(kSignature, kMaxSignatureBytes, true, missing);
        if (missing) throw UpdateError(fmt::format("{}: the manifest is not signed", Url(kManifest)));
        const std::vector<std::string> keys = SplitKeys(o_.publicKey);
        if (std::none_of(keys.begin(), keys.end(),
                         [&](const std::string& key) { return ed25519::Verify(key, p.text, p.signature); }))
            throw UpdateError(keys.size() == 1
                                  ? fmt::format("{}: the manifest's signature does not match this build's key", Url(kManifest))
                                  : fmt::format("{}: the manifest's signature matches none of this build's {} keys",
                                                Url(kManifest), keys.size()));
        signedFlag = true;
    } else {
        Log::Warning("PatchUpdater: this build has no public key; the manifest's signature is not checked");
    }

    std::optional<PatchAssetInfo> parsed;
    ManifestExtras extras;
    ManifestUrls urls;
    try {
        parsed = engine::json::FromJson<PatchAssetInfo>(p.text);
        extras = engine::json::FromJson<ManifestExtras>(p.text).value_or(ManifestExtras{});
        urls = engine::json::FromJson<ManifestUrls>(p.text).value_or(ManifestUrls{});
    } catch (const engine::json::JsonError& e) {
        throw UpdateError(fmt::format("{}: {}", Url(kManifest), e.what()));
    }
    if (!parsed) throw UpdateError(fmt::format("{}: the manifest is empty", Url(kManifest)));
    p.manifest = std::move(*parsed);
    p.madeAt = extras.madeAt;
    const PatchAssetInfo& m = p.manifest;
    SwitchRecord record = SwitchRecord::Read(f_.state);
    const std::int64_t now = o_.now();
    CheckManifest(Url(kManifest), m, extras, urls, o_, std::max({record.made, LiveMadeAt(f_), keptMade}), now);
    for (DetailUrl& d : urls.details)
        if (!d.url.empty()) p.urls[d.name] = std::move(d.url);
    p.md5 = SystemExt::MD5Helper::ComputeHash(p.text);

    p.live = ReadLiveManifest(f_);
    p.from = p.live ? p.live->assetVersion : o_.app.assetVersion;
    if (!extras.revoked.empty()) {
        // Kept in the record: the next start leaves a revoked live version, and none is taken again
        // even from a server that no longer lists it.
        std::lock_guard lock(StateMutex());
        record = SwitchRecord::Read(f_.state);
        if (!PathExists(f_.state)) record.version = p.from;  // a first record: what plays now
        if (record.Revoke(extras.revoked)) record.Write(f_.state);
    }
    if (p.live && record.IsRevoked(p.from))
        Log::Error("PatchUpdater: the update server revoked asset version {}, which this device plays; the next start "
                   "leaves it",
                   p.from);
    if (m.assetVersion == p.from) {
        p.upToDate = true;
    } else if (record.IsRevoked(m.assetVersion)) {
        Log::Info("PatchUpdater: asset version {} is revoked by the update server; kept {}", m.assetVersion, p.from);
        p.upToDate = true;
    } else if (m.assetVersion < p.from && (!extras.downgrade || m.assetVersion < o_.app.assetVersion)) {
        Log::Info("PatchUpdater: the server offers asset version {}, older than {}, without \"downgrade\"; kept {}",
                  m.assetVersion, p.from, p.from);
        p.upToDate = true;
    } else if (record.rejected && m.assetVersion == *record.rejected) {
        Log::Info("PatchUpdater: asset version {} was rolled back after failing to start; waiting for a newer one",
                  m.assetVersion);
        p.upToDate = true;
    } else if (record.wrongBase && m.assetVersion == *record.wrongBase) {
        Log::Info("PatchUpdater: asset version {} was set aside: this patch is for another build of the game; "
                  "waiting for another version",
                  m.assetVersion);
        p.upToDate = true;
    }
    // The share as written in decimal: 0.07% is buckets 0 to 6, though 0.07 * 100 is a little more than 7.
    if (const double share = extras.rollout.ShareAt(now); !p.upToDate && bucket >= share * 100 - 1e-9) {
        Log::Info("PatchUpdater: asset version {} is not yet offered to this device (rollout {:g}%, this device's "
                  "bucket {} of {}); kept {}, a later check takes it once the rollout reaches it",
                  m.assetVersion, share, bucket, PatchUpdater::kRolloutBuckets, p.from);
        p.upToDate = true;
    }
    return p;
}

void Stager::FetchFile(const PatchAssetDetail& d, std::uint64_t have, StageJournal& journal, Finisher& finisher,
                       StageJournal::Writer& writer, Session& session) {
    const std::string path = f_.next + "/" + d.name;
    const std::string url = FileUrl(d.name);
    const auto size = static_cast<std::uint64_t>(d.size);
    struct FetchSpan {
        const std::string& name;
        engine::trace::Stamp start = engine::trace::Now();
        ~FetchSpan() {
            if (engine::trace::on()) [[unlikely]]
                engine::trace::Complete("update", "Fetch", start, engine::trace::Now(),
                                        "\"file\":" + engine::trace::Quote(name));
        }
    } span{d.name};
    const std::string want = Upper(d.md5);
    StageJournal::Entry& entry = journal.files.at(d.name);  // made before the transfers start
    if (entry.md5 != want || entry.size != size) {
        entry = StageJournal::Entry{size, want, {}, false};
        have = 0;
    }
    Step("create");
    fs::create_directories(fs::path(path).parent_path());
    int wrongBytes = 0;
    for (int attempt = 1;; ++attempt) {
        CheckGoing();
        // The file as it is on disk: its bytes so far are what the digest resumes from. A file
        // with other names (a link to a live file, staged before the journal said so) is
        // replaced, never written through.
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && (st.st_nlink > 1 || !S_ISREG(st.st_mode))) {
            Step("unlink");
            if (::unlink(path.c_str()) != 0)
                throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(errno)));
            have = 0;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(errno)));
        struct FdGuard {
            int fd;
            ~FdGuard() { ::close(fd); }
        } guard{fd};
        const off_t onDisk = ::lseek(fd, 0, SEEK_END);
        if (static_cast<std::uint64_t>(onDisk) < have || static_cast<std::uint64_t>(onDisk) > size) have = 0;
        else have = static_cast<std::uint64_t>(onDisk);
        std::uint64_t at = 0;
        auto restart = [&] {
            Step("truncate");
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(errno)));
            {
                std::lock_guard lock(m_);
                progress_.bytesDone -= static_cast<std::int64_t>(at);
            }
            remaining_ += at;
            at = 0;
        };
        at = have;  // appended after the staged bytes; the finisher checks the whole file
        if (have == 0 && onDisk != 0) restart();
        std::string why;  // set when this try's bytes are refused
        int writeErrno = 0;
        Response r;
        if (at < size) {
            const std::uint64_t from = at;
            Session::Sink sink{
                [&](const Response& head) {
                    if (head.status == 206) {
                        if (from == 0 || head.rangeStart != from) {
                            why = "the server answered another range";
                            return false;
                        }
                        if (!entry.identity.empty() && head.identity() != entry.identity) {
                            why = "the file changed on the server";
                            return false;
                        }
                    } else if (head.status == 200) {
                        if (at != 0) restart();  // the server sends it whole: no ranges, or it changed
                    } else {
                        return false;  // an error answer: its body is not the file
                    }
                    if (head.identity() != entry.identity || attempt == 1) {
                        entry.identity = head.identity();
                        Step("journal");
                        // Not flushed: after a power cut without it the file restarts from 0.
                        writer.Append(StageJournal::FileLine(d.name, entry), false);
                    }
                    return true;
                },
                [&](std::string_view piece) {
                    if (at + piece.size() > size) {
                        why = fmt::format("the server sends more than the {} bytes the manifest gives", size);
                        return false;
                    }
                    while (!piece.empty()) {
                        const ssize_t n = ::write(fd, piece.data(), piece.size());
                        if (n < 0 && errno == EINTR) continue;
                        if (n < 0) {
                            writeErrno = errno;
                            return false;
                        }
                        at += static_cast<std::uint64_t>(n);
                        const std::uint64_t total = Count(static_cast<std::uint64_t>(n));
                        piece.remove_prefix(static_cast<size_t>(n));
                        if (o_.onWrite) o_.onWrite(total);
                    }
                    return !cancel_.load() && !stop_.load();
                }};
            r = session.Get(url, from, entry.identity, sink);
        }
        CheckGoing();
        if (!r.gaveUp.empty()) throw UpdateError(fmt::format("{}: {}", url, r.gaveUp));
        if (writeErrno == ENOSPC || writeErrno == EDQUOT || writeErrno == EFBIG) SpaceFailure(remaining_);
        if (writeErrno != 0)
            throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(writeErrno)));
        if (r.code == CURLE_ABORTED_BY_CALLBACK) CheckGoing();
        if (!why.empty()) {
            // Bytes that cannot be this file: start it again from 0.
            restart();
            if (++wrongBytes >= std::min(o_.maxAttempts, kWrongBytesTries))
                throw UpdateError(fmt::format("{}: {}; try again later", url, why));
            Backoff(attempt, r, fmt::format("{}: {}", url, why));
            continue;
        }
        if (r.code == CURLE_OK && r.status == 416) {  // the staged bytes do not fit the resource any more
            restart();
            Backoff(attempt, r, fmt::format("{}: the range was refused", url));
            continue;
        }
        const bool answered = r.code == CURLE_OK && (r.status == 200 || r.status == 206 || at == size);
        if (!answered && at < size) {
            if (!Transient(r)) throw UpdateError(Describe(r, url));
            Backoff(attempt, r, Describe(r, url));
            continue;
        }
        if (at < size) {
            // A complete answer shorter than the file: another copy (a cache's stale one), never
            // a part of this file to resume from.
            why = fmt::format("the server's copy ends after {} of the {} bytes the manifest gives (a cache that still "
                              "holds another version of it)",
                              at, size);
            restart();
            if (++wrongBytes >= std::min(o_.maxAttempts, kWrongBytesTries))
                throw UpdateError(fmt::format("{}: {}; try again later", url, why));
            Backoff(attempt, r, fmt::format("{}: {}", url, why));
            continue;
        }
        // The finisher checks its digest, flushes it and records it done; its descriptor goes along.
        // Writing the bytes back starts now, so that the finisher's flush has less to wait for.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        Step("verify");
        const int kept = ::dup(fd);
        if (kept < 0) throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(errno)));
        finisher.Add(kept, d.name, want);
        entry.done = true;
        std::lock_guard lock(m_);
        ++progress_.filesDone;
        return;
    }
}

void Stager::FetchAll(const std::vector<Item>& todo, StageJournal& journal, Finisher& finisher,
                      StageJournal::Writer& writer) {
    std::atomic<size_t> next{0};
    std::mutex failedLock;
    std::exception_ptr failed;  // the first failure; the others' stops follow from it
    auto work = [&](Session* own) {
        if (!own) engine::trace::NameThread("hot update: fetch");
        try {
            std::optional<Session> made;
            Session& session = own ? *own : made.emplace(o_.connectSeconds, o_.stallSeconds, o_.minRate, cancel_, &stop_,
                                                                 [this] { return Overdue(); });
            for (size_t i; (i = next++) < todo.size();)
                FetchFile(*todo[i].detail, todo[i].have, journal, finisher, writer, session);
        } catch (const StoppedError&) {
            // another transfer's failure, recorded there
        } catch (...) {  // no Lua on these threads: every failure is kept and thrown again below
            {
                std::lock_guard lock(failedLock);
                if (!failed) failed = std::current_exception();
            }
            {
                std::lock_guard lock(m_);
                stop_ = true;
            }
            wake_.notify_all();
        }
    };
    std::vector<std::thread> others;
    const size_t connections = static_cast<size_t>(std::max(1, o_.connections));
    for (size_t t = 1; t < std::min(connections, todo.size()); ++t) others.emplace_back(work, nullptr);
    work(&session_);
    for (std::thread& t : others) t.join();
    if (failed) std::rethrow_exception(failed);
}

void Stager::Stage(const Planned& p) {
    engine::trace::Span span("update", "Stage");
    urls_ = &p.urls;
    const std::string journalPath = f_.next + "/" + kJournal;
    StageJournal journal = StageJournal::Read(journalPath);
    const bool sameManifest = journal.manifestMd5 == p.md5 && fs::is_directory(f_.next);
    if (!sameManifest) {
        // Files done for another manifest stay when this one keeps their digest.
        StageJournal fresh;
        fresh.manifestMd5 = p.md5;
        fresh.assetVersion = p.manifest.assetVersion;
        for (const auto& d : p.manifest.details) {
            const auto it = journal.files.find(d.name);
            if (it != journal.files.end() && it->second.done && it->second.md5 == Upper(d.md5) &&
                FileSize(f_.next + "/" + d.name) == static_cast<std::uint64_t>(d.size))
                fresh.files[d.name] = it->second;
        }
        journal = std::move(fresh);
    }

    // What the live version already holds is linked, not fetched.
    std::unordered_map<std::string, std::string> liveDigest;
    if (p.live)
        for (const auto& d : p.live->details)
            if (FileSize(f_.live + "/" + d.name) == static_cast<std::uint64_t>(d.size)) liveDigest[d.name] = Upper(d.md5);

    std::vector<const PatchAssetDetail*> link;
    std::vector<Item> fetch;
    std::uint64_t need = 0;
    for (const auto& d : p.manifest.details) {
        const std::string want = Upper(d.md5);
        const auto size = static_cast<std::uint64_t>(d.size);
        const auto j = journal.files.find(d.name);
        if (j != journal.files.end() && j->second.done && FileSize(f_.next + "/" + d.name) == size) continue;
        if (auto l = liveDigest.find(d.name); l != liveDigest.end() && l->second == want) {
            link.push_back(&d);
            continue;
        }
        std::uint64_t have = 0;
        if (j != journal.files.end() && j->second.md5 == want && j->second.size == size)
            have = std::min<std::uint64_t>(FileSize(f_.next + "/" + d.name).value_or(0), size);
        fetch.push_back({&d, have});
        need += size - have;
    }
    {
        std::lock_guard lock(m_);
        progress_.filesTotal = static_cast<std::int32_t>(fetch.size());
        progress_.bytesTotal = 0;
        progress_.bytesDone = 0;
        for (const Item& i : fetch) {
            progress_.bytesTotal += i.detail->size;
            progress_.bytesDone += static_cast<std::int64_t>(i.have);
        }
    }
    remaining_ = need;
    state_ = PatchUpdater::State::Downloading;  // the totals are there for the scripts
    Log::Info("PatchUpdater: asset version {} -> {}: {} files to fetch, {} bytes ({} still to come), {} kept", p.from,
              p.manifest.assetVersion, fetch.size(), progress_.bytesTotal, need, link.size());

    // Nothing is written before the space is known to be there.
    if (const std::optional<std::uint64_t> free = o_.freeSpace(o_.dataDir);
        free && *free < need + static_cast<std::uint64_t>(o_.marginBytes))
        SpaceFailure(need);

    try {
        Step("stage");
        fs::create_directories(f_.next);
        if (!sameManifest) {
            Step("journal");
            journal.Rewrite(journalPath);
        }
        StageJournal::Writer writer(journalPath);
        for (const PatchAssetDetail* d : link) {
            Step("link");
            const std::string to = f_.next + "/" + d->name;
            fs::create_directories(fs::path(to).parent_path());
            fs::remove(to);
            std::error_code ec;
            fs::create_hard_link(f_.live + "/" + d->name, to, ec);
            if (ec) fs::copy_file(f_.live + "/" + d->name, to);
            SyncPath(to);
            writer.Append(StageJournal::DoneLine(d->name, Upper(d->md5)), true);
        }
        {
            for (const Item& i : fetch) journal.files.try_emplace(i.detail->name);
            Finisher finisher(writer, o_.onStep);
            std::map<std::string, int> wrongTries;
            std::vector<Item> todo = fetch;
            while (!todo.empty()) {
                // The server's time without a byte counts from here (a round of wrong files again).
                filesFrom_ = Clock::now();
                lastByte_ = filesFrom_.time_since_epoch().count();
                fetching_ = true;
                FetchAll(todo, journal, finisher, writer);
                todo.clear();
                // Files whose bytes were wrong are fetched again from 0, a few times.
                for (const Finisher::Wrong& w : finisher.Drain()) {
                    const auto it = std::find_if(fetch.begin(), fetch.end(),
                                                 [&](const Item& i) { return i.detail->name == w.name; });
                    const PatchAssetDetail& d = *it->detail;
                    const std::string what = fmt::format("{}: digest {}, expected {}", FileUrl(d.name), w.got, Upper(d.md5));
                    if (++wrongTries[d.name] >= std::min(o_.maxAttempts, kWrongBytesTries))
                        throw UpdateError(fmt::format("{}: the digest stays {}, the manifest gives {} (a cache that "
                                                      "still holds other bytes for it); try again later",
                                                      FileUrl(d.name), w.got, Upper(d.md5)));
                    Backoff(wrongTries[d.name], Response{}, what);
                    journal.files[d.name].done = false;
                    {
                        std::lock_guard lock(m_);
                        --progress_.filesDone;
                        progress_.bytesDone -= d.size;
                    }
                    remaining_ += static_cast<std::uint64_t>(d.size);
                    todo.push_back({&d, 0});
                }
            }
        }
        Step("manifest");
        if (!p.signature.empty()) ReplaceFile(f_.next + "/" + kSignature, p.signature);
        ReplaceFile(f_.next + "/" + kManifest, p.text);
        // A file's entry lasts a power cut only once its folder is flushed: every staged folder,
        // deepest first, and Patch.next/ itself, before the switch may name the version.
        Step("flush");
        FlushFolders(f_.next);
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::no_space_on_device) SpaceFailure(remaining_);
        throw UpdateError(e.what());
    } catch (const engine::PlatformError& e) {
        if (std::string_view(e.what()).find(std::generic_category().message(ENOSPC)) != std::string_view::npos)
            SpaceFailure(remaining_);
        throw UpdateError(e.what());
    }
}

}  // namespace

void PatchUpdater::Work() {
    engine::trace::NameThread("hot update");
    engine::trace::Span span("update", "Hot update");
    State end = State::Failed;
    std::string why;
    try {
        Stager stager(options_, cancel_, m_, wake_, progress_, state_);
        Stager::Planned plan = [&] {
            engine::trace::Span planning("update", "Plan");
            return stager.Plan(signed_, keptMade_, bucket_);
        }();
        fromVersion_ = plan.from;
        toVersion_ = plan.manifest.assetVersion;
        madeAt_ = plan.madeAt;
        if (plan.upToDate) {
            Log::Info("PatchUpdater: up to date (asset version {})", plan.from);
            end = State::UpToDate;
        } else {
            stager.Stage(plan);
            Log::Info("PatchUpdater: asset version {} is staged and verified", plan.manifest.assetVersion);
            end = State::Ready;
        }
    } catch (const CancelledError&) {
        end = State::Cancelled;
    } catch (const StoppedError&) {
        why = "the transfers were stopped";  // not reached: the failure that stops them is thrown instead
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (end == State::Failed) Log::Error("PatchUpdater: {}; the game goes on with the version it has", why);
    {
        std::lock_guard lock(m_);
        error_ = why;
    }
    state_ = end;
}

// ---- the switch, recovery and the boot guard -----------------------------------------------

namespace {

// The asset version of the application package, when an engine shows where it is; 0 otherwise.
std::int32_t ShippedVersion() {
    if (!engine::Engine::Current()) return 0;
    try {
        return ReadPackageRecord<Version>("Version.json").assetVersion;
    } catch (const std::exception&) {
        return 0;
    }
}

// The asset version a start plays: Patch/'s, or the application's when Patch/ holds none.
std::int32_t LiveVersion(const Folders& f) {
    const std::optional<PatchAssetInfo> live = ReadLiveManifest(f);
    return live ? live->assetVersion : ShippedVersion();
}

// The first file the manifest in `dir` lists that is not there at its size; "" when every one
// is, or when the manifest does not read (the catalogue sets such a folder aside itself).
std::string MissingFile(const std::string& dir) {
    std::optional<PatchAssetInfo> m;
    try {
        m = engine::json::FromJson<PatchAssetInfo>(IOEx::ReadAllText(dir + "/" + kManifest));
    } catch (const std::exception&) {
        return {};
    }
    if (!m) return {};
    for (const auto& d : m->details)
        if (FileSize(dir + "/" + d.name) != static_cast<std::uint64_t>(d.size)) return d.name;
    return {};
}

// A version folder whose manifest reads and whose listed files are all there.
bool Whole(const std::string& dir) {
    try {
        if (!engine::json::FromJson<PatchAssetInfo>(IOEx::ReadAllText(dir + "/" + kManifest))) return false;
    } catch (const std::exception&) {
        return false;
    }
    return MissingFile(dir).empty();
}

// Moves Patch/ out of the catalogue's way; RemovePath(f.rejected) then deletes it.
void SetAside(const Folders& f) {
    if (!PathExists(f.live)) return;
    RemovePath(f.rejected);
    RenamePath(f.live, f.rejected);
}

void CompleteSwitch(const Folders& f, SwitchRecord& rec) {
    if (PathExists(f.next)) {
        if (PathExists(f.live)) {
            if (PathExists(f.prev)) RemovePath(f.prev);
            RenamePath(f.live, f.prev);
            rec.prev = true;
        }
        RenamePath(f.next, f.live);
    }
    rec.phase = SwitchRecord::Phase::Probation;
    rec.starts = 0;
    rec.Write(f.state);
    CleanLive(f, ReadLiveManifest(f));
}

// Patch/ lacks a file its manifest lists (lost in a power cut, say) or is gone (the catalogue
// set it aside at an earlier start): the version before it comes back when Patch.prev/ holds it
// whole, else the shipped one. A version the catalogue refused is `rejected`; one that lost a
// file may be sound and is fetched again.
void RestoreWhole(const Folders& f, SwitchRecord& rec, const std::string& why, bool reject) {
    const std::int32_t broken = rec.version;
    const bool restore = rec.prev && Whole(f.prev);
    SetAside(f);
    if (restore) RenamePath(f.prev, f.live);
    RemovePath(f.rejected);
    RemovePath(f.prev);
    SwitchRecord good = rec.Settled(LiveVersion(f));
    if (reject) good.rejected = broken;
    rec = good;
    rec.Write(f.state);
    Log::Error("PatchUpdater: asset version {} is not whole on disk ({}); {} version {} is restored", broken, why,
               restore ? "the previous" : "the shipped", rec.version);
}

void RollBack(const Folders& f, SwitchRecord& rec) {
    if (rec.phase != SwitchRecord::Phase::Rollback) {
        rec.phase = SwitchRecord::Phase::Rollback;
        rec.Write(f.state);
    }
    const std::int32_t bad = rec.version;
    bool prevGone = false;
    if (rec.prev && PathExists(f.prev)) {
        SetAside(f);
        RenamePath(f.prev, f.live);
    } else if (PathExists(f.live)) {
        // Nothing to restore (a first patch, or Patch.prev/ went): the failing version is set
        // aside and the shipped one starts; unless Patch/ already holds the version a rollback
        // cut short after its last rename restored.
        const std::optional<PatchAssetInfo> live = ReadLiveManifest(f);
        if (!live || live->assetVersion == bad) {
            prevGone = rec.prev;
            SetAside(f);
        }
    }
    RemovePath(f.rejected);
    // Starts that all ended without a word (killed while loading, say) earn the version one
    // more offer; a start that reported its entry failing rejects it.
    const bool again = rec.silent && rec.retry != bad;
    SwitchRecord good = rec.Settled(LiveVersion(f));
    if (again) {
        good.retry = bad;
    } else {
        good.rejected = bad;
        good.retry.reset();
    }
    rec = good;
    rec.Write(f.state);
    if (prevGone)
        Log::Error("PatchUpdater: asset version {} failed to start twice and the version before it is gone; the "
                   "shipped version {} is restored",
                   bad, rec.version);
    else
        Log::Error("PatchUpdater: asset version {} failed to start twice; the version before it is restored", bad);
    if (again)
        Log::Info("PatchUpdater: no start of asset version {} reported an error; it is offered once more", bad);
}

// The live version is one a signed manifest revoked: it is set aside, and Patch.prev/ comes back
// when it is whole and not revoked itself, else the shipped version starts. False when the live
// version is not revoked.
bool LeaveRevoked(const Folders& f, SwitchRecord& rec) {
    if (rec.revoked.empty()) return false;
    const std::optional<PatchAssetInfo> live = ReadLiveManifest(f);
    if (!live || !rec.IsRevoked(live->assetVersion)) return false;
    const std::int32_t bad = live->assetVersion;
    std::optional<PatchAssetInfo> prev;
    if (rec.prev && Whole(f.prev)) prev = engine::json::FromJson<PatchAssetInfo>(IOEx::ReadAllText(f.prev + "/" + kManifest));
    const bool restore = prev && !rec.IsRevoked(prev->assetVersion);
    SetAside(f);
    if (restore) RenamePath(f.prev, f.live);
    RemovePath(f.rejected);
    RemovePath(f.prev);
    rec = rec.Settled(LiveVersion(f));
    rec.Write(f.state);
    Log::Error("PatchUpdater: asset version {} was revoked by the update server; {} version {} is restored", bad,
               restore ? "the previous" : "the shipped", rec.version);
    return true;
}

}  // namespace

bool PatchUpdater::Switch() {
    engine::trace::Span span("update", "Switch");
    auto fail = [this](const std::string& why) {
        Log::Error("PatchUpdater: the switch failed: {}", why);
        std::lock_guard lock(m_);
        error_ = why;
        return false;
    };
    if (state() != State::Ready) return fail(fmt::format("nothing is staged (state {})", StateName()));
    const Folders f(options_.dataDir);
    auto step = [this](std::string_view name) {
        if (options_.onStep) options_.onStep(name);
    };
    AssetFileManager::FilesReplaced();  // what was read from the live folder is stale from here on
    try {
        std::lock_guard lock(StateMutex());
        step("remove-prev");
        RemovePath(f.prev);
        SwitchRecord rec = SwitchRecord::Read(f.state);
        rec.phase = SwitchRecord::Phase::Switching;
        rec.version = toVersion();
        rec.prev = PathExists(f.live);
        rec.starts = 0;
        rec.made = std::max(rec.made, madeAt_.load());  // no manifest made before this one is taken again
        rec.silent = true;
        step("state-switching");
        rec.Write(f.state);
        if (rec.prev) {
            step("rename-live");
            RenamePath(f.live, f.prev);
        }
        step("rename-next");
        RenamePath(f.next, f.live);
        step("state-probation");
        rec.phase = SwitchRecord::Phase::Probation;
        rec.Write(f.state);
        step("clean");
        CleanLive(f, ReadLiveManifest(f));
    } catch (const std::exception& e) {
        // Whatever was done is finished or undone by the next start's recovery.
        return fail(e.what());
    }
    // The making time is also kept where a reinstall keeps it: a reinstall clears Patch.state
    // with the download folders, and an older manifest replayed then must still be refused.
    if (madeAt_ > keptMade_) {
        try {
            WithPrefs(options_.dataDir, [&](engine::Prefs& prefs) { prefs.SetString(kMadePref, std::to_string(madeAt_.load())); });
            keptMade_ = madeAt_;
        } catch (const std::exception& e) {
            Log::Warning("PatchUpdater: the preferences do not keep the manifest's making time ({}); Patch.state does",
                         e.what());
        }
    }
    Log::Info("PatchUpdater: switched to asset version {} (was {})", toVersion(), fromVersion());
    state_ = State::Switched;
    return true;
}

void PatchUpdater::Recover(const std::string& dataDir, StartKind kind) {
    const Folders f(dataDir);
    try {
        std::lock_guard lock(StateMutex());
        RemovePath(f.state + ".tmp");
        SwitchRecord rec = SwitchRecord::Read(f.state);
        switch (rec.phase) {
            case SwitchRecord::Phase::Good:
                if (kind == StartKind::Boot) LeaveRevoked(f, rec);
                return;
            case SwitchRecord::Phase::Switching:
                Log::Info("PatchUpdater: completing the switch to asset version {} cut short", rec.version);
                CompleteSwitch(f, rec);
                break;
            case SwitchRecord::Phase::Rollback:
                RollBack(f, rec);
                return;
            case SwitchRecord::Phase::Probation:
                // The switch's clean-up may have been cut short: unlisted files go again.
                CleanLive(f, ReadLiveManifest(f));
                break;
        }
        if (!PathExists(f.live)) {
            // Set aside by the catalogue, or by a restore cut short (which leaves Patch.rejected/).
            RestoreWhole(f, rec, "Patch/ is gone", !PathExists(f.rejected));
            return;
        }
        if (const std::string missing = MissingFile(f.live); !missing.empty()) {
            RestoreWhole(f, rec, missing + " is missing", false);
            return;
        }
        if (const std::optional<PatchAssetInfo> live = ReadLiveManifest(f); live && live->assetVersion != rec.version) {
            // A restore cut short after its rename: Patch/ holds the version before, whole.
            const std::int32_t broken = rec.version;
            RemovePath(f.rejected);
            rec = rec.Settled(live->assetVersion);
            rec.Write(f.state);
            Log::Info("PatchUpdater: asset version {} was set aside; version {} is live", broken, rec.version);
            return;
        }
        if (kind != StartKind::Boot) return;
        if (LeaveRevoked(f, rec)) return;
        if (rec.starts >= 2) {
            RollBack(f, rec);
            return;
        }
        ++rec.starts;
        rec.Write(f.state);
        Log::Info("PatchUpdater: asset version {} is on probation (start {} of 2)", rec.version, rec.starts);
    } catch (const std::exception& e) {
        Log::Error("PatchUpdater: recovery at start-up failed: {}", e.what());
    }
}

void PatchUpdater::SetAsideForAnotherBase(const std::string& dataDir) {
    const Folders f(dataDir);
    try {
        std::lock_guard lock(StateMutex());
        SwitchRecord rec = SwitchRecord::Read(f.state);
        const std::optional<PatchAssetInfo> live = ReadLiveManifest(f);
        const std::int32_t version = live ? live->assetVersion : rec.version;
        rec.wrongBase = version;
        if (rec.phase != SwitchRecord::Phase::Good && rec.version == version) {
            // Nothing of it runs: its probation ends, and the version before it, which nothing
            // restores now, goes.
            rec.phase = SwitchRecord::Phase::Good;
            rec.starts = 0;
            rec.prev = false;
            RemovePath(f.prev);
        }
        rec.Write(f.state);
        Log::Info("PatchUpdater: asset version {} is for another build of the game; it is not fetched again", version);
    } catch (const std::exception& e) {
        Log::Error("PatchUpdater: recording the patch set aside failed: {}", e.what());
    }
}

void PatchUpdater::MarkBootGood() { MarkBootGood(AssetFileManager::LOCAL_DIR()); }

void PatchUpdater::MarkBootGood(const std::string& dataDir) {
    const Folders f(dataDir);
    try {
        std::lock_guard lock(StateMutex());
        SwitchRecord rec = SwitchRecord::Read(f.state);
        if (rec.phase != SwitchRecord::Phase::Probation) return;
        rec.phase = SwitchRecord::Phase::Good;
        rec.starts = 0;
        rec.prev = false;
        rec.silent = false;
        if (rec.retry == rec.version) rec.retry.reset();
        rec.Write(f.state);
        RemovePath(f.prev);
        Log::Info("PatchUpdater: asset version {} started well", rec.version);
    } catch (const std::exception& e) {
        Log::Error("PatchUpdater: recording a good start failed: {}", e.what());
    }
}

void PatchUpdater::MarkBootFailed() { MarkBootFailed(AssetFileManager::LOCAL_DIR()); }

void PatchUpdater::MarkBootFailed(const std::string& dataDir) {
    const Folders f(dataDir);
    try {
        std::lock_guard lock(StateMutex());
        SwitchRecord rec = SwitchRecord::Read(f.state);
        if (rec.phase != SwitchRecord::Phase::Probation || !rec.silent) return;
        rec.silent = false;
        rec.Write(f.state);
        Log::Info("PatchUpdater: a start of asset version {} on probation failed; rolled back, it is not offered again",
                  rec.version);
    } catch (const std::exception& e) {
        Log::Error("PatchUpdater: recording a failed start failed: {}", e.what());
    }
}

}  // namespace qor
