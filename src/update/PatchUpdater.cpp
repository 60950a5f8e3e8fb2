// The hot update's face: options, the public keys, the rollout bucket, Start, Cancel, Run, the
// progress and the worker's outcome.
#include "update/PatchUpdater.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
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
#include "platform/engine/core/OutsideWork.h"
#include "platform/engine/core/PathText.h"
#include "platform/engine/core/Prefs.h"
#include "platform/engine/core/Trace.h"
#include "platform/engine/scene/Engine.h"
#include "update/PatchFiles_private.h"
#include "update/PatchStage_private.h"
#include "update/PatchUpdater_private.h"
#include "util/Ed25519.h"
#include "util/IOEx.h"
#include "util/MD5Helper.h"

#ifndef QOR_UPDATE_PUBLIC_KEY
#define QOR_UPDATE_PUBLIC_KEY ""
#endif

namespace qor {

using engine::Log;
using namespace update_private;

namespace update_private {

// The manifest the data folder's Patch/ holds, when it reads.
std::optional<PatchAssetInfo> ReadLiveManifest(const Folders& f) {
    try {
        return engine::json::FromJson<PatchAssetInfo>(IOEx::ReadAllText(f.live + "/" + kManifest));
    } catch (const std::exception&) {
        // A missing file and a damaged one look the same to the caller: whatever std::exception
        // the read or the parse throws becomes nullopt.
        return std::nullopt;
    }
}

}  // namespace update_private

namespace {

template <typename T>
std::optional<T> ParsePref(const std::string& text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be one number that fits T: "42" gives 42, while an empty text, "42x" or
    // a value out of range gives nullopt, so callers treat a damaged preference like one never
    // written.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> StatvfsFree(const std::string& dir) {
    struct statvfs st{};
    if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize. Widening
    // before the multiplication keeps large volumes right where the fields are 32 bits: 2,000,000
    // blocks of 4096 bytes are 8,192,000,000 bytes.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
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
    // Reached only by a value outside the enumerators; with no default case, the compiler can warn
    // when a new State lacks a name.
    return "idle";
}

std::string PatchUpdater::BuildPublicKey() { return QOR_UPDATE_PUBLIC_KEY; }

std::string PatchUpdater::ChoosePublicKey(const std::string& compiled) {
    if (!compiled.empty()) return compiled;
    const std::optional<std::string> text = IOEx::ReadAllTextFromStreamingAssets(kPackagedKeyFile);
    if (!text) return {};
    // Only trailing white space, such as the file's final newline, is cut; anything before the key
    // is left for the check below to judge.
    std::string key = *text;
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    // A key file that is present but malformed must throw: returning "" here would mean the same
    // as having no key file, and manifests would go unchecked.
    if (!ed25519::IsPublicKeyText(key))
        engine::ThrowError(engine::ErrorKind::InvalidArgument,
                           fmt::format("the application package's {} holds no public key (64 hexadecimal digits); "
                                       "build the package again with `qorpack app --update-key KEY.pub`",
                                       kPackagedKeyFile));
    return key;
}

PatchUpdater::PatchUpdater(PatchUpdaterOptions options) : options_(std::move(options)) {
    while (!options_.server.empty() && options_.server.back() == '/') options_.server.pop_back();
    // Defaults fill only what the caller left unset, so functions supplied by tests stay in place.
    if (!options_.freeSpace) options_.freeSpace = StatvfsFree;
    if (!options_.now)
        options_.now = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    // What the preferences keep is read here, on the caller's (main) thread, never by the worker.
    try {
        WithPrefs(options_.dataDir, [&](engine::Prefs& prefs) {
            // Read before the early return below, because planning needs the newest accepted
            // making time even when the caller fixes the bucket. A missing or unparsable value
            // counts as 0.
            keptMade_ = ParsePref<std::int64_t>(prefs.GetString(kMadePref)).value_or(0);
            if (options_.rolloutBucket) return;
            const std::optional<std::int32_t> kept = ParsePref<std::int32_t>(prefs.GetString(kBucketPref));
            // A kept bucket outside 0 to 9999 is treated as absent, and a new one is drawn and
            // stored over it.
            if (kept && *kept >= 0 && *kept < kRolloutBuckets) {
                bucket_ = *kept;
                return;
            }
            // Drawn once; a reinstall keeps it, so the install stays inside a rollout it was in.
            std::random_device random;
            // The distribution includes both ends, hence the - 1: the draw covers 0 to 9999.
            bucket_ = std::uniform_int_distribution<std::int32_t>(0, kRolloutBuckets - 1)(random);
            prefs.SetString(kBucketPref, std::to_string(bucket_));
        });
    } catch (const std::exception& e) {
        Log::Warning("PatchUpdater: the preferences do not keep the update's record ({}); the rollout bucket holds for "
                     "this run only",
                     e.what());
    }
    // A bucket from the options wins over the preferences and is not stored there. It is clamped
    // into range, so 12000 becomes 9999.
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
        // A catalogue path inside the application folder is read through the package reader, which
        // takes a path relative to that folder, so the prefix is cut; any other path is read as an
        // ordinary file.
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
    o.appDir = AssetFileManager::INSTALL_DIR();
    o.app = *AssetFileManager::GetVersionInApp();
    // This may throw on a malformed packaged key, in which case the script constructor fails and
    // no updater exists.
    o.publicKey = PatchUpdater::ChoosePublicKey(PatchUpdater::BuildPublicKey());
    o.baseCodePackMd5 = BaseCodePackMd5();
    return o;
}
}  // namespace

PatchUpdater::PatchUpdater(const std::string& server) : PatchUpdater(ScriptOptions(server)) {}

PatchUpdater::~PatchUpdater() {
    // Cancelling first wakes a worker waiting on wake_, so the join is shorter. The join must come
    // before the members go: the worker uses them through this, and destroying a joinable
    // std::thread ends the process.
    Cancel();
    if (worker_.joinable()) worker_.join();
}

void PatchUpdater::Start() {
    const State s = state();
    if (s == State::Planning || s == State::Downloading) return;
    // A worker that has finished stays joinable until joined, and assigning a new thread over a
    // joinable one would end the process. Joining before cancel_ is cleared also keeps the old
    // worker from missing its cancellation.
    if (worker_.joinable()) worker_.join();
    cancel_ = false;
    {
        std::lock_guard lock(m_);
        error_.clear();
        progress_ = {};
    }
    // Set before the thread exists, so IsBusy is true as soon as Start returns and a second call
    // returns early.
    state_ = State::Planning;
    // The closure holds the token, so it lasts as long as the thread's function.
    worker_ = std::thread([this, work = engine::OutsideWork::Token("the hot update")] { Work(); });
}

void PatchUpdater::Cancel() {
    {
        std::lock_guard lock(m_);
        // cancel_ is atomic, yet it is set under m_: a waiter that has just tested it but is not
        // asleep yet would otherwise miss the notification and sleep out its whole wait.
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
    // Copied under the lock, so the figures in one Progress belong together; the one-figure
    // getters each take a new copy.
    return progress_;
}

PatchUpdater::State PatchUpdater::Run() {
    Start();
    // When a run was already under way, Start did nothing and this waits for that run. Switch then
    // acts on the calling thread with the worker gone, and the state is read again because Switch
    // can change it.
    if (worker_.joinable()) worker_.join();
    if (state() == State::Ready) Switch();
    return state();
}

void PatchUpdater::Work() {
    engine::trace::NameThread("hot update");
    engine::trace::Span span("update", "Hot update");
    // Failed is the starting assumption, so only the paths that set another outcome escape the
    // error log below.
    State end = State::Failed;
    std::string why;
    try {
        Stager stager(options_, cancel_, m_, wake_, progress_, state_);
        // The lambda is called at once; it limits the "Plan" span to planning, leaving staging
        // outside it.
        Stager::Planned plan = [&] {
            engine::trace::Span planning("update", "Plan");
            return stager.Plan(signed_, keptMade_, bucket_);
        }();
        // Stored before the branch, so the getters give the versions for an up-to-date install as
        // well as for a staged one.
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
        // CancelledError does not derive from std::exception and needs its own handler. The reason
        // stays empty, so a cancelled run logs no error and error() returns "".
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
    // Published after error_, so a thread that sees Failed here already finds its message.
    state_ = end;
}

}  // namespace qor
