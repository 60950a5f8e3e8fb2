// The worker side of the hot update: the manifest's rules, the plan and the staging of the files.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/AssetRecords.h"
#include "platform/engine/core/JsonRecord.h"
#include "update/PatchDelta_private.h"
#include "update/PatchFetch_private.h"
#include "update/PatchFiles_private.h"
#include "update/PatchFinish_private.h"
#include "update/PatchUpdater.h"
#include "update/PatchUpdater_private.h"

namespace qor::update_private {

using Clock = std::chrono::steady_clock;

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

std::string Upper(std::string s);
bool IsDigest(const std::string& s);  // 32 hexadecimal digits, either case
// Why `url`, a place relative to the server's base, is refused ("" when it is taken).
std::string UrlProblem(const std::string& url);
bool Transient(const Response& r);  // worth another try
std::string Describe(const Response& r, const std::string& url);

// The manifest's rules, checked before anything is fetched: the application's big version; every
// name one the patch folder holds as written, listed once, with a digest and a size in bounds,
// and the sizes' sum in bounds; the base code pack this build has; made no earlier than the
// newest manifest this install has accepted; not expired; a rollout in bounds. Throws UpdateError
// naming what is wrong.
void CheckManifest(const std::string& url, const PatchAssetInfo& m, const ManifestExtras& extras,
                   const ManifestUrls& urls, const PatchUpdaterOptions& o, std::int64_t newestMade, std::int64_t now);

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
        std::map<std::string, std::vector<DeltaOffer>> deltas;  // name -> the deltas that make it
    };

    // `keptMade`: the newest "madeAt" the preferences keep; `bucket`: this install's rollout bucket.
    Planned Plan(std::atomic<bool>& signedFlag, std::int64_t keptMade, std::int32_t bucket);
    void Stage(const Planned& plan);

private:
    struct Item {
        const PatchAssetDetail* detail;
        std::uint64_t have = 0;  // staged bytes to resume from
        std::optional<DeltaChoice> delta;  // fetched as this delta, with `deltaHave` of its bytes staged
        std::uint64_t deltaHave = 0;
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
    // One try of a ranged transfer into a staged file: the bytes go to `fd` at `at` and no
    // further than `size`. A 206 must answer the range asked and keep the resource's identity
    // once the journal knows it; a 200 starts again from 0 (`restart`); another answer's body is
    // not taken. A new identity (and the first try's) goes to the journal under `name`. Each
    // piece written is counted and handed to `taken` (when given). `why` says why bytes were
    // refused (`what` names the resource in it); `writeErrno` a failed write.
    struct StagedTry {
        int fd;
        const std::string& name;
        std::uint64_t size;
        std::uint64_t& at;
        StageJournal::Entry& entry;
        const char* what;
        std::string why;
        int writeErrno = 0;
    };
    Session::Sink StagedSink(StagedTry& t, int attempt, StageJournal::Writer& writer, std::function<void()> restart,
                             std::function<void(std::string_view)> taken = {});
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
    // An item: by its delta when it has one, and whole when the delta fails (logged once).
    void FetchItem(const Item& item, StageJournal& journal, Finisher& finisher, StageJournal::Writer& writer,
                   Session& session);
    // Fetches, checks and applies a delta into the staged file and hands it to the finisher; ""
    // when done, else why it was not used (the caller fetches the whole file). Throws what ends
    // the update (cancelled, stopped, no space, a file-system failure).
    std::string FetchDelta(const PatchAssetDetail& d, const DeltaChoice& c, std::uint64_t have, StageJournal& journal,
                           Finisher& finisher, StageJournal::Writer& writer, Session& session);
    // Picks the deltas of the fetched files (their sources on this device) and where their
    // staged bytes resume; logs a file whose deltas have no source here.
    void ChooseDeltas(const Planned& p, const StageJournal& journal, std::vector<Item>& fetch);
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
    // Makes the folder `dir` and those above it, once per update: the staged files share a few.
    void MakeFolder(const std::string& dir);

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
    std::mutex foldersLock_;
    std::set<std::string> folders_;  // under foldersLock_: made by MakeFolder
};

}  // namespace qor::update_private
