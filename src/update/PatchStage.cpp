// Plans an update from the server's manifest and stages its files: fetched, resumed, checked
// and recorded in the journal.
#include "update/PatchStage_private.h"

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
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/JsonRecord.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/PathText.h"
#include "platform/engine/core/Prefs.h"
#include "platform/engine/core/Trace.h"
#include "platform/engine/scene/Engine.h"
#include "update/PatchFetch_private.h"
#include "update/PatchFiles_private.h"
#include "util/Ed25519.h"
#include "util/IOEx.h"
#include "util/MD5Helper.h"

namespace qor::update_private {

using engine::Log;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxSignatureBytes = 1024;
constexpr int kPlanTries = 3;        // tries of the manifest and its signature
constexpr int kWrongBytesTries = 3;  // tries of a file whose bytes are refused (digest, length, range)
constexpr double kMiB = 1048576.0;

// Seconds since the epoch as readable text: 0 gives "1970-01-01 00:00:00 UTC". gmtime_r returns
// null when the year does not fit, and the bare number is shown then.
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
    // The added comma ends the last key, so it needs no case of its own after the loop. Empty keys
    // are dropped: "A, B,," gives A and B.
    for (const char c : std::string(list) + ",") {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!key.empty()) keys.push_back(std::exchange(key, {}));
        } else {
            key += c;
        }
    }
    return keys;
}

}  // namespace

// Digests are brought to upper case before they are compared, since manifests may write the hex
// digits either way. The cast matters: toupper is undefined for a negative char.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An MD5 digest is 16 bytes, hence 32 hex digits; either case is taken.
bool IsDigest(const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

namespace {

std::string MiB(std::uint64_t bytes) { return fmt::format("{}", static_cast<std::uint64_t>(std::ceil(bytes / kMiB))); }

// When the manifest the live folder holds was made; 0 when it does not say or does not read.
std::int64_t LiveMadeAt(const Folders& f) {
    // A failure to read counts as 0, the lowest bound, so the newest time then comes from the
    // other values Plan compares.
    try {
        const auto extras = engine::json::FromJson<ManifestExtras>(IOEx::ReadAllText(f.live + "/" + kManifest));
        return extras ? extras->madeAt : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Flushes every folder below `dir`, deepest first, and then `dir` itself.
void FlushFolders(const std::string& dir) {
    std::vector<std::string> dirs;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory() && !it->is_symlink()) dirs.push_back(it->path().string());
    // A folder's path is a prefix of its children's and sorts before them, so descending order
    // puts "a/b" ahead of "a": entries inside a folder are flushed before the entry that leads to
    // it.
    std::sort(dirs.begin(), dirs.end(), std::greater<>());
    for (const std::string& d : dirs) SyncPath(d);
    SyncPath(dir);
}

// Why `name` cannot be a file of the patch folder as written ("" when it can). The name is
// compared as written with the folder's files, so it must be canonical: relative, "/" between
// non-empty components, none of them "." or "..".
std::string NameProblem(const std::string& name) {
    if (name.empty()) return "an empty name";
    if (name.find('\0') != std::string::npos) return "a NUL byte";
    if (name.find('\\') != std::string::npos) return "a backslash";
    if (name.front() == '/') return "an absolute path";
    // Walks the components: "a/b" gives "a", then "b", whose missing slash ends the loop. An empty
    // component is a trailing slash when nothing follows it ("a/") and a doubled one otherwise
    // ("a//b"); a leading slash was refused above.
    for (size_t start = 0;;) {
        const size_t end = name.find('/', start);
        const std::string_view part = std::string_view(name).substr(start, end == std::string::npos ? end : end - start);
        if (part.empty()) return end == std::string::npos ? "a trailing '/'" : "a doubled '/'";
        if (part == "." || part == "..") return fmt::format("a '{}' component", part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // These would overwrite the updater's own files in the staging folder, where the manifest's
    // files and its records lie side by side.
    if (name == kManifest || name == kSignature || name == kJournal) return "a name the update keeps for itself";
    if (name.ends_with(".tmp")) return "a name the update uses for its temporary files";
    if (!installed_build::IsContainedName(name)) return "a name that leaves the folder";
    return {};
}

}  // namespace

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

// Whether the same request may succeed later, which is what sends a failure to Backoff instead of
// ending the update. Callers look at gaveUp first: a transfer ended by the watch also carries
// CURLE_OPERATION_TIMEDOUT, yet must not be tried again.
bool Transient(const Response& r) {
    switch (r.code) {
        // Server errors, "too many requests" and "request timeout" pass with time. Other statuses,
        // such as 403 or 404, would be the same on the next try.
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
    // A failed transfer is told by libcurl's text, because its status may be 0 or belong to an
    // answer that broke off.
    if (r.code != CURLE_OK) return fmt::format("{}: {}", url, r.error);
    return fmt::format("{}: HTTP {}", url, r.status);
}

// Throws at the first rule the manifest breaks. Plan calls it before acting on the revoked list,
// the addresses or the files, so a refused manifest changes nothing on disk.
void CheckManifest(const std::string& url, const PatchAssetInfo& m, const ManifestExtras& extras,
                   const ManifestUrls& urls, const PatchUpdaterOptions& o, std::int64_t newestMade, std::int64_t now) {
    if (m.bigVersion != o.app.bigVersion)
        throw UpdateError(fmt::format("{}: the manifest is for big version {}, the application's is {}", url,
                                      m.bigVersion, o.app.bigVersion));
    // Compared only when both sides name a base pack; a manifest or build without that digest
    // passes this check.
    if (!extras.baseCodePackMd5.empty() && !o.baseCodePackMd5.empty() &&
        Upper(extras.baseCodePackMd5) != Upper(o.baseCodePackMd5))
        throw UpdateError(fmt::format("{}: this patch is for another build of the game: it was built against the base "
                                      "code pack {}, this build's is {}; publish a patch set made for this build",
                                      url, engine::PrintableText(extras.baseCodePackMd5), Upper(o.baseCodePackMd5)));
    // An equal time passes, so the manifest already installed can be read again at each check. One
    // that was made a second earlier is refused.
    if (extras.madeAt < newestMade)
        throw UpdateError(fmt::format("{}: the manifest was made at {} (\"madeAt\"), before the newest one this device "
                                      "has accepted ({}); an older manifest is never installed again, downgrade or not",
                                      url, extras.madeAt, newestMade));
    if (extras.expiresAt != 0 && now >= extras.expiresAt)
        throw UpdateError(fmt::format("{}: the update server's manifest expired at {}", url, UtcText(extras.expiresAt)));
    const Rollout& r = extras.rollout;
    // The conditions are written as "not within bounds" so that NaN, for which every comparison is
    // false, is refused too.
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
        // A name listed twice would give two transfers one path and one journal entry.
        if (!names.insert(d.name).second) throw UpdateError(fmt::format("{}: '{}' is listed twice", url, d.name));
        if (!IsDigest(d.md5) || d.size < 0)
            throw UpdateError(fmt::format("{}: '{}' has no valid md5 and size", url, d.name));
        if (d.size > PatchUpdater::kMaxPatchBytes)
            throw UpdateError(fmt::format("{}: '{}' lists {} bytes, more than the {} bytes a patch file may have", url,
                                          d.name, d.size, PatchUpdater::kMaxPatchBytes));
        // The sum is checked for overflow as well as for the limit, since sizes come from the
        // server. Stage later adds these sizes without checks and relies on this bound.
        if (__builtin_add_overflow(total, d.size, &total) || total > PatchUpdater::kMaxPatchBytes)
            throw UpdateError(fmt::format("{}: the files listed up to '{}' add up to more than the {} bytes a patch "
                                          "set may have",
                                          url, d.name, PatchUpdater::kMaxPatchBytes));
    }
    for (const DetailUrl& d : urls.details) {
        // An empty address is no error: Plan leaves such a file out of its address map.
        if (d.url.empty()) continue;
        if (const std::string why = UrlProblem(d.url); !why.empty())
            throw UpdateError(fmt::format("{}: the address '{}' of '{}' is not a place below the update server ({}); "
                                          "publish the patch set again with qorpack patch",
                                          url, engine::PrintableText(d.url), engine::PrintableText(d.name), why));
    }
}

namespace {

// Whether the install keeps the version it plays (`from`) rather than take the manifest's: the
// same version; one revoked; an older one without "downgrade" or older than the application's
// own (`shipped`); one rolled back or set aside for another base; a rollout that does not reach
// `bucket` yet. Logs why.
bool KeepsVersion(const PatchAssetInfo& m, const ManifestExtras& extras, const SwitchRecord& record, std::int32_t from,
                  std::int32_t shipped, std::int32_t bucket, std::int64_t now) {
    // The cases are tried in order and the first that applies decides, so each refusal logs one
    // reason. For an older version, take a device playing 12 with 10 shipped: with "downgrade" an
    // offer of 11 can be taken, while 9 is still kept away for being older than the application's
    // own.
    bool kept = false;
    if (m.assetVersion == from) {
        kept = true;
    } else if (record.IsRevoked(m.assetVersion)) {
        Log::Info("PatchUpdater: asset version {} is revoked by the update server; kept {}", m.assetVersion, from);
        kept = true;
    } else if (m.assetVersion < from && (!extras.downgrade || m.assetVersion < shipped)) {
        Log::Info("PatchUpdater: the server offers asset version {}, older than {}, without \"downgrade\"; kept {}",
                  m.assetVersion, from, from);
        kept = true;
    } else if (record.rejected && m.assetVersion == *record.rejected) {
        Log::Info("PatchUpdater: asset version {} was rolled back after failing to start; waiting for a newer one",
                  m.assetVersion);
        kept = true;
    } else if (record.wrongBase && m.assetVersion == *record.wrongBase) {
        Log::Info("PatchUpdater: asset version {} was set aside: this patch is for another build of the game; "
                  "waiting for another version",
                  m.assetVersion);
        kept = true;
    }
    // The share as written in decimal: 0.07% is buckets 0 to 6, though 0.07 * 100 is a little more than 7.
    if (const double share = extras.rollout.ShareAt(now); !kept && bucket >= share * 100 - 1e-9) {
        Log::Info("PatchUpdater: asset version {} is not yet offered to this device (rollout {:g}%, this device's "
                  "bucket {} of {}); kept {}, a later check takes it once the rollout reaches it",
                  m.assetVersion, share, bucket, PatchUpdater::kRolloutBuckets, from);
        kept = true;
    }
    return kept;
}

}  // namespace

// Gives the reason to stop waiting, or "" to go on. FetchAll hands it to its extra sessions as
// their watch, so it runs on several threads while transfers are under way.
std::string Stager::Overdue() const {
    const auto now = Clock::now();
    // Until the first file transfer there is one fixed moment by which the manifest must be in.
    // Afterwards the limits depend on the bytes arriving.
    if (!fetching_) {
        if (now <= planUntil_) return {};
        return fmt::format("no manifest within the {:g} s a start waits for the update check; a later start tries again",
                           BoundSeconds());
    }
    // lastByte_ is shared by the connections, so one quiet transfer is no reason to stop while
    // another still receives.
    if (now - Clock::time_point(Clock::duration(lastByte_.load())) > o_.startBound)
        return fmt::format("no byte for {:g} s; a later start tries again", BoundSeconds());
    const double elapsed = std::chrono::duration<double>(now - filesFrom_).count();
    // The average is judged only after the files have had a whole startBound, so a slow opening is
    // not held against the server. At a minRate of 1000, 45000 bytes after 60 s are too few, as
    // 60000 are needed.
    if (now - filesFrom_ > o_.startBound && written_.load() < o_.minRate * elapsed)
        return fmt::format("{} bytes in {:.0f} s, under the {} bytes per second the update needs; a later start tries again",
                           written_.load(), elapsed, o_.minRate);
    return {};
}

// Sleeps before the next try, or throws when there is to be none. `attempt` is the number of the
// try that just failed, from 1; a `tries` of 0 or less means maxAttempts. Each limit is tested
// against the end of the wait, so the update gives up at once instead of sleeping towards a limit
// it would pass anyway.
void Stager::Backoff(int attempt, const Response& r, const std::string& what, int tries) {
    if (tries <= 0) tries = o_.maxAttempts;
    if (attempt >= tries) throw UpdateError(fmt::format("{} (gave up after {} tries)", what, attempt));
    // A server that asks for more time than a start may wait is asked again at a later start.
    if (r.retryAfter && *r.retryAfter * 1000.0 > static_cast<double>(o_.startBound.count()))
        throw UpdateError(fmt::format("{}: the server asks to wait {} s, longer than the {:g} s a start waits; a later "
                                      "start tries again",
                                      what, *r.retryAfter, BoundSeconds()));
    // Doubles with each attempt up to the cap: a base of 500 ms gives 500, 1000 and 2000 ms for
    // attempts 1, 2 and 3. The draw below then takes between half and the whole of it, which keeps
    // devices that failed together from returning together.
    const double base = std::min<double>(o_.backoffCap.count(), o_.backoffBase.count() * std::pow(2.0, attempt - 1));
    double waitMs = 0;
    {
        // The generator is shared by the fetching threads, and drawing from it changes its state.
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
    // lastByte_ is read now, so bytes on another connection push this limit further out.
    if (fetching_ && until > Clock::time_point(Clock::duration(lastByte_.load())) + o_.startBound)
        throw UpdateError(fmt::format("{} (no byte for {:g} s; a later start tries again)", what, BoundSeconds()));
    if (until > deadline_) throw UpdateError(fmt::format("{} (the update ran out of time)", what));
    Log::Warning("PatchUpdater: {}; try {} of {} in {} ms", what, attempt + 1, tries,
                 static_cast<std::int64_t>(waitMs));
    std::unique_lock lock(m_);
    // The sleep ends early on a cancel or when FetchAll sets stop_ after another transfer's
    // failure; CheckGoing then turns that into an exception, so a normal return means the caller
    // may try again.
    wake_.wait_until(lock, until, [this] { return cancel_.load() || stop_.load(); });
    lock.unlock();
    CheckGoing();
}

// Fetches a small text into memory. `missing` tells an absent optional resource from one that is
// present but empty, as both give an empty string.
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
        // Bodies of error answers are refused, so an error page never ends up in `body`.
        Session::Sink sink{[&](const Response& r) { return r.status == 200; },
                           [&](std::string_view piece) {
                               // Sets the flag and returns false in one expression. The size is
                               // tested before the append, so memory stays within the cap whatever
                               // length the server announced.
                               if (static_cast<std::int64_t>(body.size() + piece.size()) > cap) return !(tooLarge = true);
                               body.append(piece);
                               return true;
                           }};
        const Response r = session_.Get(url, 0, "", sink);
        // The order of these tests matters: a transfer ended by the watch or by the size limit
        // also comes back with a libcurl error, which the later tests would take for a plain
        // failure and perhaps try again.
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

// Subtracts without going below 0: 8 taken from 5 leaves 0, where a plain unsigned subtraction
// would wrap to a huge number. When another thread changed the value first, the exchange fails,
// reloads `now` and the loop computes anew.
void Stager::LessRemaining(std::uint64_t bytes) {
    std::uint64_t now = remaining_.load();
    while (!remaining_.compare_exchange_weak(now, now - std::min(now, bytes))) {
    }
}

// Called for each piece written to disk, from any fetching thread. It renews lastByte_, on which
// the silence limits of Overdue and Backoff rest, and returns the bytes written so far by the
// transfers together.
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
        // Smoothed so that the shown speed does not jump: from 1000 bytes per second, a recent
        // 2000 gives 1300. A rate of 0 means there is no figure yet, so the first one is taken as
        // it is.
        progress_.rate = progress_.rate == 0 ? recent : 0.7 * progress_.rate + 0.3 * recent;
        rateAt_ = now;
        rateBytes_ = 0;
    }
    return total;
}

// Files in one folder arrive on several threads, and the remembered set spares them the repeated
// system calls. The name is added after the folder was made, so a failure is not remembered as
// success.
void Stager::MakeFolder(const std::string& dir) {
    std::lock_guard lock(foldersLock_);
    if (folders_.contains(dir)) return;
    fs::create_directories(dir);
    folders_.insert(dir);
}

// MiB rounds up, so a single byte still reads as 1 MiB. Unknown free space is reported as 0.
void Stager::SpaceFailure(std::uint64_t stillToFetch) {
    const std::uint64_t free = o_.freeSpace(o_.dataDir).value_or(0);
    throw UpdateError(fmt::format("needs {} MiB, {} MiB free", MiB(stillToFetch + o_.marginBytes), MiB(free)));
}

// Fetches and judges the server's manifest without staging a file; the one thing it may write is
// the revoked list in the switch record. `keptMade` is a further lower bound for the manifest's
// making time.
Stager::Planned Stager::Plan(std::atomic<bool>& signedFlag, std::int64_t keptMade, std::int32_t bucket) {
    Planned p;
    planUntil_ = Clock::now() + o_.startBound;
    if (engine::HoldsNul(o_.server)) throw UpdateError(engine::NulRefusal("PatchUpdater", "server", o_.server));
    bool missing = false;
    p.text = FetchSmall(kManifest, o_.maxManifestBytes, false, missing);
    // The signature is checked over the exact bytes received and before the JSON is parsed, so
    // text that fails it never reaches the parser or the switch record.
    if (!o_.publicKey.empty()) {
        p.signature = FetchSmall(kSignature, kMaxSignatureBytes, true, missing);
        if (missing) throw UpdateError(fmt::format("{}: the manifest is not signed", Url(kManifest)));
        const std::vector<std::string> keys = SplitKeys(o_.publicKey);
        // One matching key is enough, so a build can carry an old and a new key while the server
        // changes from one to the other. A list with no key in it matches nothing and is refused.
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
    ManifestDeltas deltas;
    try {
        // One text is read into four records, each taking its own fields. A missing part falls
        // back to defaults; only the main record is required.
        parsed = engine::json::FromJson<PatchAssetInfo>(p.text);
        extras = engine::json::FromJson<ManifestExtras>(p.text).value_or(ManifestExtras{});
        urls = engine::json::FromJson<ManifestUrls>(p.text).value_or(ManifestUrls{});
        deltas = engine::json::FromJson<ManifestDeltas>(p.text).value_or(ManifestDeltas{});
    } catch (const engine::json::JsonError& e) {
        throw UpdateError(fmt::format("{}: {}", Url(kManifest), e.what()));
    }
    if (!parsed) throw UpdateError(fmt::format("{}: the manifest is empty", Url(kManifest)));
    p.manifest = std::move(*parsed);
    p.madeAt = extras.madeAt;
    const PatchAssetInfo& m = p.manifest;
    SwitchRecord record = SwitchRecord::Read(f_.state);
    const std::int64_t now = o_.now();
    // The newest accepted time is the greatest of three sources, so losing the record or the live
    // manifest alone does not open the way to an older manifest.
    CheckManifest(Url(kManifest), m, extras, urls, o_, std::max({record.made, LiveMadeAt(f_), keptMade}), now);
    for (DetailUrl& d : urls.details)
        if (!d.url.empty()) p.urls[d.name] = std::move(d.url);
    p.deltas = CheckDeltas(Url(kManifest), deltas);
    // The digest of the whole text identifies this plan: Stage compares it with the journal's to
    // see whether earlier work belongs to the same manifest.
    p.md5 = SystemExt::MD5Helper::ComputeHash(p.text);

    p.live = ReadLiveManifest(f_);
    // Without a live folder the game plays what the application shipped with.
    p.from = p.live ? p.live->assetVersion : o_.app.assetVersion;
    if (!extras.revoked.empty()) {
        // Kept in the record: the next start leaves a revoked live version, and none is taken again
        // even from a server that no longer lists it.
        std::lock_guard lock(StateMutex());
        // Read again under the lock, because the main thread may have written the record since the
        // first read; writing that older copy back would undo its change.
        record = SwitchRecord::Read(f_.state);
        // A default record says version 0, which would be wrong about the version being played.
        if (!PathExists(f_.state)) record.version = p.from;  // a first record: what plays now
        if (record.Revoke(extras.revoked)) record.Write(f_.state);
    }
    if (p.live && record.IsRevoked(p.from))
        Log::Error("PatchUpdater: the update server revoked asset version {}, which this device plays; the next start "
                   "leaves it",
                   p.from);
    // Judged after the revoked list was merged, so a manifest that revokes its own version is not
    // taken.
    p.upToDate = KeepsVersion(m, extras, record, p.from, o_.app.assetVersion, bucket, now);
    return p;
}


// Builds the two callbacks of one transfer that appends to a staged file. They hold references to
// `t` and `writer`, so both must live until Get returns. Refusals are left in `t`, as `why` for a
// wrong answer and `writeErrno` for a disk error, because the session itself reports just a
// stopped transfer.
Session::Sink Stager::StagedSink(StagedTry& t, int attempt, StageJournal::Writer& writer,
                                 std::function<void()> restart, std::function<void(std::string_view)> taken) {
    // Kept by value: t.at moves with each write, while the answer has to be compared with the
    // offset that was asked for.
    const std::uint64_t from = t.at;
    return Session::Sink{
        [&t, &writer, restart = std::move(restart), from, attempt, this](const Response& head) {
            if (head.status == 206) {
                // A 206 without a usable Content-Range leaves rangeStart empty, which differs from
                // any offset and is refused too. Appending such bytes would put them at the wrong
                // place in the file.
                if (from == 0 || head.rangeStart != from) {
                    t.why = "the server answered another range";
                    return false;
                }
                if (!t.entry.identity.empty() && head.identity() != t.entry.identity) {
                    t.why = fmt::format("the {} changed on the server", t.what);
                    return false;
                }
            } else if (head.status == 200) {
                // The whole resource begins at byte 0, so the bytes already staged have to go
                // before the first piece is written.
                if (t.at != 0) restart();  // the server sends it whole: no ranges, or it changed
            } else {
                return false;  // an error answer: its body is not the resource
            }
            // The identity must be in the journal before the bytes it belongs to, or a later run
            // could not ask to resume them. The first attempt writes the line even when the
            // identity is unchanged, as the journal may not hold the entry yet; later attempts
            // write it on a change.
            if (head.identity() != t.entry.identity || attempt == 1) {
                t.entry.identity = head.identity();
                Step("journal");
                // Not flushed: after a power cut without it the transfer restarts from 0.
                writer.Append(StageJournal::FileLine(t.name, t.entry), false);
            }
            return true;
        },
        [&t, taken = std::move(taken), this](std::string_view piece) {
            // Tested before any of the piece is written, so the staged file never grows past the
            // manifest's size. With 90 of 100 bytes there, a piece of 11 is refused whole.
            if (t.at + piece.size() > t.size) {
                t.why = fmt::format("the server sends more than the {} bytes the manifest gives", t.size);
                return false;
            }
            while (!piece.empty()) {
                // write may take fewer bytes than given. Position, digest and counters advance by
                // what was really written, so after an error in mid-piece they still agree with
                // the file.
                const ssize_t n = ::write(t.fd, piece.data(), piece.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    t.writeErrno = errno;
                    return false;
                }
                t.at += static_cast<std::uint64_t>(n);
                if (taken) taken(piece.substr(0, static_cast<size_t>(n)));
                const std::uint64_t total = Count(static_cast<std::uint64_t>(n));
                piece.remove_prefix(static_cast<size_t>(n));
                if (o_.onWrite) o_.onWrite(total);
            }
            return !cancel_.load() && !stop_.load();
        }};
}

// Brings one file to its full length and hands it to the finisher; each turn of the loop is one
// try. Wrong or short answers empty the file before the next try, while broken transfers keep
// their bytes and continue after them. Whether the digest is right is learned later, from
// Finisher::Drain in Stage.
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
    // The map is not changed in shape while transfers run, so threads can hold references to their
    // own entries without a lock.
    StageJournal::Entry& entry = journal.files.at(d.name);  // made before the transfers start
    if (entry.md5 != want || entry.size != size) {
        entry = StageJournal::Entry{size, want, {}, false};
        have = 0;
    }
    Step("create");
    MakeFolder(fs::path(path).parent_path().string());
    // The digest of the file's bytes, taken as they are written: the staged bytes once, then
    // each piece as it arrives. Nothing is read back after it was written.
    SystemExt::MD5Stream md5;
    std::uint64_t hashed = 0;  // the file's first bytes that md5 has taken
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
        // Opened for reading as well, since the digest of bytes staged earlier is taken through
        // this descriptor, and without O_TRUNC, which would throw them away.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(errno)));
        // Closes the file on each way out of a try, until Release gives the descriptor away.
        struct FdGuard {
            int fd;
            ~FdGuard() {
                if (fd >= 0) ::close(fd);
            }
            int Release() { return std::exchange(fd, -1); }
        } guard{fd};
        const off_t onDisk = ::lseek(fd, 0, SEEK_END);
        if (static_cast<std::uint64_t>(onDisk) < have || static_cast<std::uint64_t>(onDisk) > size) have = 0;
        else have = static_cast<std::uint64_t>(onDisk);
        std::uint64_t at = 0;
        // Empties the file and takes back what was counted for it. Offset, digest, progress and
        // remaining bytes must change together: a digest that kept old bytes would condemn a good
        // file later.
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
            md5.Reset();
            hashed = 0;
        };
        if (have != hashed) {  // bytes staged by an earlier run: read once, then appended to
            md5.Reset();
            hashed = 0;
            try {
                md5.UpdateFromDescriptor(fd, have, path);
                hashed = have;
            } catch (const engine::PlatformError& e) {
                Log::Warning("PatchUpdater: {}; the file is fetched again from its start", e.what());
                have = 0;
            }
        }
        at = have;  // appended after the staged bytes
        if (have == 0 && onDisk != 0) restart();
        StagedTry t{fd, d.name, size, at, entry, "file"};
        Response r;
        // A file already complete, or one of size 0, needs no request; `r` then stays at its
        // defaults and the code below goes straight on to the finisher.
        if (at < size) {
            const std::uint64_t from = at;
            // Runs after each write with just the bytes the disk took, so `hashed` keeps step with
            // the file. A later try in this call can then continue the digest without reading the
            // file back.
            Session::Sink sink = StagedSink(t, attempt, writer, restart, [&](std::string_view piece) {
                md5.Update(piece);
                hashed = at;
            });
            r = session.Get(url, from, entry.identity, sink);
        }
        std::string& why = t.why;
        const int writeErrno = t.writeErrno;
        // Comes first because a cancel or another thread's failure also makes this transfer fail,
        // and that should not be reported as a network error.
        CheckGoing();
        if (!r.gaveUp.empty()) throw UpdateError(fmt::format("{}: {}", url, r.gaveUp));
        // No space, no quota and a file too large for the file system are reported as lacking
        // space, with the bytes still to come.
        if (writeErrno == ENOSPC || writeErrno == EDQUOT || writeErrno == EFBIG) SpaceFailure(remaining_);
        if (writeErrno != 0)
            throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(writeErrno)));
        if (r.code == CURLE_ABORTED_BY_CALLBACK) CheckGoing();
        // Tested before the libcurl code: a refusal by the sink ends the transfer early, and `why`
        // says more than the code does.
        if (!why.empty()) {
            // Bytes that cannot be this file: start it again from 0.
            restart();
            // Refused bytes have a count of their own, apart from broken connections. With
            // maxAttempts 5 the limit is min(5, 3), so the third refusal ends the update.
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
        // A full-length file counts as answered even if the connection failed at its end; the
        // digest decides about it.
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
        // The finisher compares its digest, flushes it and records it done; its descriptor goes
        // along. Writing the bytes back starts now, so that the finisher's flush has less to wait for.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        Step("verify");
        // The guard keeps the descriptor until Add has returned, so a throw while queueing still
        // closes it. Once it is released the finisher closes it, and this function must not touch
        // it again.
        finisher.Add(guard.fd, d.name, want, md5.Final());
        guard.Release();  // the finisher's now
        // Marks the entry in memory only. The journal's done line is written by the finisher after
        // its flush, and Stage clears this mark if the digest proves wrong.
        entry.done = true;
        std::lock_guard lock(m_);
        ++progress_.filesDone;
        return;
    }
}

// Shares the files out among up to `connections` threads, the calling one included, and returns
// when they have ended. The first failure stops the others and is thrown again here.
void Stager::FetchAll(const std::vector<Item>& todo, StageJournal& journal, Finisher& finisher,
                      StageJournal::Writer& writer) {
    std::atomic<size_t> next{0};
    std::mutex failedLock;
    std::exception_ptr failed;  // the first failure; the others' stops follow from it
    auto work = [&](Session* own) {
        if (!own) engine::trace::NameThread("hot update: fetch");
        try {
            std::optional<Session> made;
            // The calling thread reuses the session that fetched the manifest, and with it the
            // open connection. Each further thread makes its own, because a libcurl handle may
            // serve one thread at a time.
            Session& session = own ? *own : made.emplace(o_.connectSeconds, o_.stallSeconds, o_.minRate, cancel_, &stop_,
                                                                 [this] { return Overdue(); });
            // The atomic counter gives each index to one thread. A thread that finishes early
            // takes the next file, so large files do not hold up a fixed share.
            for (size_t i; (i = next++) < todo.size();)
                FetchItem(todo[i], journal, finisher, writer, session);
        } catch (const StoppedError&) {
            // another transfer's failure, recorded there
        } catch (...) {  // no Lua on these threads: every failure is kept and thrown again below
            {
                std::lock_guard lock(failedLock);
                if (!failed) failed = std::current_exception();
            }
            {
                // Set under the lock that Backoff waits with; otherwise a thread that had just
                // tested stop_ could fall asleep after the notification and sleep its whole wait.
                std::lock_guard lock(m_);
                stop_ = true;
            }
            wake_.notify_all();
        }
    };
    std::vector<std::thread> others;
    const size_t connections = static_cast<size_t>(std::max(1, o_.connections));
    // Starts at 1 because the calling thread is one of the workers: 4 connections for 2 files make
    // one extra thread.
    for (size_t t = 1; t < std::min(connections, todo.size()); ++t) others.emplace_back(work, nullptr);
    work(&session_);
    for (std::thread& t : others) t.join();
    // Thrown after the joins, since the threads use this function's locals.
    if (failed) std::rethrow_exception(failed);
}

// Fills the staging folder with the planned version: sorts the files into kept, linked and
// fetched, checks the space, does the work, and writes the manifest last. Work done by an
// interrupted run is found through the journal and used again.
void Stager::Stage(const Planned& p) {
    engine::trace::Span span("update", "Stage");
    urls_ = &p.urls;
    const std::string journalPath = f_.next + "/" + kJournal;
    StageJournal journal = StageJournal::Read(journalPath);
    // Both must hold: the journal has to belong to exactly this manifest text, and its folder has
    // to be there.
    const bool sameManifest = journal.manifestMd5 == p.md5 && fs::is_directory(f_.next);
    if (!sameManifest) {
        // Files done for another manifest stay when this one keeps their digest.
        StageJournal fresh;
        fresh.manifestMd5 = p.md5;
        fresh.assetVersion = p.manifest.assetVersion;
        for (const auto& d : p.manifest.details) {
            const auto it = journal.files.find(d.name);
            // The journal's done mark and digest are taken at their word, together with the size
            // on disk; the file is not read again.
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
        std::uint64_t have = 0;  // a delta's output is no part of the file to resume from
        // Staged bytes count as a beginning only when the journal says they belong to this digest
        // and size. The minimum keeps the subtraction from `size` further down from wrapping.
        if (j != journal.files.end() && j->second.md5 == want && j->second.size == size && j->second.deltaMd5.empty())
            have = std::min<std::uint64_t>(FileSize(f_.next + "/" + d.name).value_or(0), size);
        fetch.push_back({&d, have});
    }
    ChooseDeltas(p, journal, fetch);
    std::uint64_t applied = 0;  // bytes the deltas write besides what is fetched
    for (const Item& i : fetch) {
        if (i.delta) {
            // Example: a delta of 10 MiB with 4 MiB staged, making a file of 100 MiB, adds 6 to
            // `need` and 100 to `applied`, as delta and result lie on the disk together.
            need += static_cast<std::uint64_t>(i.delta->offer.size) - i.deltaHave;
            applied += static_cast<std::uint64_t>(i.detail->size);
        } else {
            need += static_cast<std::uint64_t>(i.detail->size) - i.have;
        }
    }
    {
        // Scripts may read the progress at any time, so the totals change together under the lock.
        // A delta counts with its own size, which is what is downloaded.
        std::lock_guard lock(m_);
        progress_.filesTotal = static_cast<std::int32_t>(fetch.size());
        progress_.bytesTotal = 0;
        progress_.bytesDone = 0;
        for (const Item& i : fetch) {
            progress_.bytesTotal += i.delta ? i.delta->offer.size : i.detail->size;
            progress_.bytesDone += static_cast<std::int64_t>(i.delta ? i.deltaHave : i.have);
        }
    }
    remaining_ = need;
    state_ = PatchUpdater::State::Downloading;  // the totals are there for the scripts
    Log::Info("PatchUpdater: asset version {} -> {}: {} files to fetch, {} bytes ({} still to come), {} kept", p.from,
              p.manifest.assetVersion, fetch.size(), progress_.bytesTotal, need, link.size());

    // Nothing is written before the space is known to be there.
    if (const std::optional<std::uint64_t> free = o_.freeSpace(o_.dataDir);
        free && *free < need + applied + static_cast<std::uint64_t>(o_.marginBytes))
        SpaceFailure(need + applied);

    try {
        Step("stage");
        fs::create_directories(f_.next);
        if (!sameManifest) {
            Step("journal");
            journal.Rewrite(journalPath);
        }
        // Opened after Rewrite, which puts a new file in the journal's place; lines appended
        // through an earlier descriptor would be lost.
        StageJournal::Writer writer(journalPath);
        for (const PatchAssetDetail* d : link) {
            Step("link");
            const std::string to = f_.next + "/" + d->name;
            fs::create_directories(fs::path(to).parent_path());
            // A link cannot be made over an existing name, and writing into a leftover could
            // change a live file it is linked to.
            fs::remove(to);
            std::error_code ec;
            fs::create_hard_link(f_.live + "/" + d->name, to, ec);
            // Some file systems refuse hard links; a copy serves as well and costs space and time.
            if (ec) fs::copy_file(f_.live + "/" + d->name, to);
            SyncPath(to);
            writer.Append(StageJournal::DoneLine(d->name, Upper(d->md5)), true);
        }
        {
            // Entries are made before the threads start, as inserting into the map during the
            // transfers would race with their lookups.
            for (const Item& i : fetch) journal.files.try_emplace(i.detail->name);
            // Declared after the writer and so destroyed before it: the finisher's threads are
            // joined while the journal they append to is still open, also when an exception leaves
            // this block.
            Finisher finisher(writer, o_.onStep);
            std::map<std::string, int> wrongTries;
            std::vector<Item> todo = fetch;
            while (!todo.empty()) {
                // The server's time without a byte counts from here (a round of wrong files again).
                filesFrom_ = Clock::now();
                lastByte_ = filesFrom_.time_since_epoch().count();
                // Set after the two times above, because Overdue reads them as soon as this is
                // true. From here on the manifest's limit no longer applies.
                fetching_ = true;
                FetchAll(todo, journal, finisher, writer);
                todo.clear();
                // Files whose bytes were wrong are fetched again from 0, a few times.
                for (const Finisher::Wrong& w : finisher.Drain()) {
                    // Found in the full list, as a wrong name comes from a file this function
                    // queued.
                    const auto it = std::find_if(fetch.begin(), fetch.end(),
                                                 [&](const Item& i) { return i.detail->name == w.name; });
                    const PatchAssetDetail& d = *it->detail;
                    const std::string what = fmt::format("{}: digest {}, expected {}", FileUrl(d.name), w.got, Upper(d.md5));
                    if (++wrongTries[d.name] >= std::min(o_.maxAttempts, kWrongBytesTries))
                        throw UpdateError(fmt::format("{}: the digest stays {}, the manifest gives {} (a cache that "
                                                      "still holds other bytes for it); try again later",
                                                      FileUrl(d.name), w.got, Upper(d.md5)));
                    // An empty Response brings no Retry-After, so the wait is the plain one for
                    // this file's number of wrong digests.
                    Backoff(wrongTries[d.name], Response{}, what);
                    // The file is unfinished again: its mark, its count and its bytes are taken
                    // back, and the bytes return to what is still to come.
                    journal.files[d.name].done = false;
                    {
                        std::lock_guard lock(m_);
                        --progress_.filesDone;
                        progress_.bytesDone -= d.size;
                    }
                    remaining_ += static_cast<std::uint64_t>(d.size);
                    // The new item starts at 0 and names no delta, so a file that a delta made
                    // wrongly is fetched whole this time.
                    todo.push_back({&d, 0});
                }
            }
        }
        Step("manifest");
        // The signature goes first and the manifest last, after the files are drained, so a kill
        // before the end never leaves this manifest beside unfinished files or without its
        // signature.
        if (!p.signature.empty()) ReplaceFile(f_.next + "/" + kSignature, p.signature);
        ReplaceFile(f_.next + "/" + kManifest, p.text);
        // A file's entry lasts a power cut only once its folder is flushed: every staged folder,
        // deepest first, and Patch.next/ itself, before the switch may name the version.
        Step("flush");
        FlushFolders(f_.next);
    } catch (const fs::filesystem_error& e) {
        // A full disk gets the message that names the space needed; other file-system errors keep
        // their own text. Both leave as UpdateError.
        if (e.code() == std::errc::no_space_on_device) SpaceFailure(remaining_);
        throw UpdateError(e.what());
    } catch (const engine::PlatformError& e) {
        // The lack of space is recognised here by its message text within the error's.
        if (std::string_view(e.what()).find(std::generic_category().message(ENOSPC)) != std::string_view::npos)
            SpaceFailure(remaining_);
        throw UpdateError(e.what());
    }
}

}  // namespace qor::update_private
