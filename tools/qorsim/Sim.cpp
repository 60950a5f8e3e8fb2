// The release simulation: content, CDN edges and installs (Sim.h has the model).
#include "qorsim/Sim.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qor::qorsim {
namespace {

constexpr int kVersions = 4;   // 0 shipped, 1 N-2, 2 N-1, 3 N
constexpr int kLast = 2;       // the release before N, live on the CDN until time 0
constexpr int kRelease = 3;    // N
// Waits fall only between these fetches, so three tries mean at most two waits: 0.25 to 0.5 s,
// then 0.5 to 1 s.
constexpr int kWrongBytesTries = 3;  // whole fetches of a file whose bytes are another version's
constexpr double kBackoffBase = 0.5;  // seconds before the first fetch again; doubles with each
// One bucket is 0.01% of the installs, so rollout percentages are multiplied by 100 before they
// are compared with a bucket.
constexpr std::int32_t kBuckets = 10000;

// Uniform in [0, 1) from 53 bits, the same on every standard library.
double Uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

std::uint64_t Mix(std::uint64_t x) {  // splitmix64's finaliser
    // Without this addition an input of 0 would come out as 0, because the shifts and
    // multiplications below keep 0 unchanged.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// One URL: what an edge caches. `pub` is the release whose publication wrote the bytes (2 or 3).
struct Object {
    double ttl = 0;
    // Warm edge entries can still hold release 2's bytes while this is already 3; a refill after
    // expiry or a purge takes this one.
    int originPub = 0;                          // the release whose bytes the origin has at the URL
    std::array<std::uint64_t, kVersions> size{};    // by publication
    // For the manifest object this holds the release number itself, which is how Start learns
    // which release it was offered.
    std::array<int, kVersions> target{};        // the file version those bytes are, by publication
};

struct Need {
    int file = 0;
    int whole = 0;   // object of the whole file
    int delta = -1;  // object of the delta from the live file's version; -1: none listed
    int expect = 0;  // the file version the manifest gives
};

// The default expiry of -1 lies before every simulated time, so a default entry counts as a miss
// and its pub of 0 is not read.
struct Entry {
    double expiry = -1;  // simulated seconds; not after it: cached
    std::uint8_t pub = 0;
};

// Bits are only ever set during a run, so each tells whether something happened to the install at
// least once.
enum Flag : std::uint8_t { kStarted = 1, kFailed = 2, kRetried = 4, kUpdating = 8 };

// Runs one scenario once. Content versions give the published objects, those give each install's
// fetch plan, and Play then moves installs through time against the shared edge caches. A single
// random generator feeds every stage, so adding, removing or reordering a draw changes all later
// results for the same seed.
class Run {
public:
    // Only a reference to the scenario is kept, so it must outlive the Run.
    explicit Run(const Scenario& s) : s_(s), rng_(Mix(s.seed)) {}

    // The order is fixed: objects need the file versions, plans look up object ids, and installs
    // size the cache by the final object count. Call it once, since the stages append to members
    // and add to totals.
    Result Go() {
        MakeContent();
        MakeObjects();
        MakePlans();
        MakeInstalls();
        Play();
        return Finish();
    }

private:
    void MakeContent() {
        const double mean = s_.meanFileMiB * 1024 * 1024;
        size_.resize(s_.files);
        // Sizes spread evenly from 0.25 to 1.75 times the mean, so 8 MiB gives 2 to 14 MiB; the
        // added byte keeps a size from being 0. A file keeps its size in all versions.
        for (auto& sz : size_) sz = static_cast<std::uint64_t>(mean * (0.25 + 1.5 * Uniform(rng_))) + 1;
        for (int v = 1; v < kVersions; ++v) {
            bool any = false;
            for (int f = 0; f < s_.files; ++f) {
                changed_[v].push_back(Uniform(rng_) < s_.changedPerRelease);
                any = any || changed_[v][f];
            }
            // Forces a change when the draws gave none, so every release differs from the one
            // before. With 5 files, releases 1, 2 and 3 would pick files 2, 4 and 1.
            if (!any) changed_[v][(v * 7) % s_.files] = true;
        }
        for (int v = 0; v < kVersions; ++v) {
            dv_[v].resize(s_.files);
            // A file changed in releases 1 and 3 gets versions 0, 1, 1, 3. Versions therefore
            // never fall from one release to the next, and equal numbers mean equal bytes.
            for (int f = 0; f < s_.files; ++f) dv_[v][f] = v == 0 ? 0 : (changed_[v][f] ? v : dv_[v - 1][f]);
        }
        for (int f = 0; f < s_.files; ++f)
            if (dv_[kRelease][f] > 0) release_ += size_[f];
    }

    // The file versions a publication of release `p` lists a delta from, for file f.
    std::vector<int> DeltaSources(int p, int f) const {
        std::vector<int> out;
        // Release 3 looks back to 2, 1 and 0; release 2 to 1, 0 and 0. Different releases can hold
        // the same file version, hence the duplicate check below: versions 0, 1, 1, 3 give release
        // 3 the sources 1 and 0.
        const int from[3] = {p - 1, std::max(p - 2, 0), 0};
        for (int i = 0; i < 3; ++i) {
            if (!s_.deltaFrom[i]) continue;
            const int src = dv_[from[i]][f];
            if (src != dv_[p][f] && std::find(out.begin(), out.end(), src) == out.end()) out.push_back(src);
        }
        return out;
    }

    // A delta from file version `src` to `dst` of file f: its size, or 0 when it is not published.
    std::uint64_t DeltaSize(int f, int src, int dst) const {
        // Counts the releases after src, up to dst, that changed the file. With a fraction of 0.2
        // and a limit of 0.5, two changes give a delta of 40% of the file, while three reach 60%
        // and publish none.
        int k = 0;
        for (int v = src + 1; v <= dst; ++v) k += changed_[v][f] ? 1 : 0;
        const double share = s_.deltaFraction * k;
        if (share >= s_.deltaMax) return 0;
        // At least 1 byte, because callers read 0 as "not published".
        return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(share * static_cast<double>(size_[f])));
    }

    int ObjectFor(const std::array<int, 4>& key, double ttl) {
        // A key seen before returns its existing index, and the ttl passed then is ignored.
        // Indexes stay valid as objects_ grows; references into it do not.
        const auto [it, added] = ids_.try_emplace(key, static_cast<int>(objects_.size()));
        if (added) objects_.push_back(Object{.ttl = ttl});
        return it->second;
    }

    // The objects of publications N-1 and N; in the flat layout a URL is one per file (and per
    // delta source), so both publications write the same objects.
    void MakeObjects() {
        const bool flat = s_.layout == Layout::Flat;
        const double fileTtl = flat ? s_.flatFileTtl : s_.contentFileTtl;
        manifest_ = ObjectFor({0, 0, 0, 0}, s_.manifestTtl);
        for (int p = kLast; p <= kRelease; ++p) {
            auto publish = [&](int obj, std::uint64_t size, int target) {
                // Taking this reference is sound because the ObjectFor call in the argument, which
                // may grow objects_, has finished before the body runs.
                Object& o = objects_[obj];
                o.size[p] = size;
                o.target[p] = target;
                o.originPub = std::max(o.originPub, p);
                listed_[p].push_back(obj);
            };
            publish(manifest_, s_.manifestBytes, p);
            for (int f = 0; f < s_.files; ++f) {
                const int dst = dv_[p][f];
                if (dst == 0) continue;  // unchanged since the shipped version: not in the patch set
                // The last key field separates the layouts. In the content layout a changed file
                // gets a new object, and one left alone by N shares its object between both
                // publications with the same bytes.
                publish(ObjectFor({1, f, 0, flat ? 0 : dst}, fileTtl), size_[f], dst);
                if (!s_.deltas) continue;
                for (int src : DeltaSources(p, f))
                    if (const std::uint64_t d = DeltaSize(f, src, dst))
                        publish(ObjectFor({2, f, src + 1, flat ? 0 : dst}, fileTtl), d, dst);
            }
        }
    }

    // What an install on `live` fetches for manifest `m`: the files whose version differs.
    void MakePlans() {
        const bool flat = s_.layout == Layout::Flat;
        for (int m = kLast; m <= kRelease; ++m)
            for (int live = 0; live < m; ++live)
                for (int f = 0; f < s_.files; ++f) {
                    // As live is older than m, a differing dst is above src and so above 0.
                    // MakeObjects has published that file, and the lookup of its whole object
                    // below cannot fail.
                    const int dst = dv_[m][f], src = dv_[live][f];
                    if (dst == src) continue;
                    Need n{.file = f, .whole = ids_.at({1, f, 0, flat ? 0 : dst}), .expect = dst};
                    if (s_.deltas) {
                        // Repeats the publishing conditions of MakeObjects, so the lookup finds
                        // the delta. Matching is by file version, not release: an install on N-2
                        // can use a delta listed for N-1 if the file is the same in both.
                        const auto sources = DeltaSources(m, f);
                        if (std::find(sources.begin(), sources.end(), src) != sources.end() && DeltaSize(f, src, dst))
                            n.delta = ids_.at({2, f, src + 1, flat ? 0 : dst});
                    }
                    plan_[m][live].push_back(n);
                }
        for (int a = 0; a < kVersions; ++a)
            for (int b = 0; b < kVersions; ++b)
                for (int f = 0; f < s_.files; ++f)
                    if (dv_[a][f] == dv_[b][f]) same_[a][b] |= std::uint64_t{1} << f;
    }

    void MakeInstalls() {
        const std::size_t n = s_.installs;
        live_.resize(n);
        stagedVer_.resize(n);
        staged_.assign(n, 0);
        bucket_.resize(n);
        edge_.resize(n);
        flags_.assign(n, 0);
        bytes_.assign(n, 0);
        const double total = s_.startMix[0] + s_.startMix[1] + s_.startMix[2];
        for (std::size_t i = 0; i < n; ++i) {
            // Scaling by the total lets the shares add up to anything. With 10, 20 and 70, a draw
            // of 25 falls in the second share and gives release 1.
            const double u = Uniform(rng_) * total;
            live_[i] = u < s_.startMix[0] ? 0 : (u < s_.startMix[0] + s_.startMix[1] ? 1 : 2);
            stagedVer_[i] = live_[i];
            bucket_[i] = static_cast<std::int32_t>(Uniform(rng_) * kBuckets);
            // Hashing the index instead of drawing leaves the random sequence untouched and ties
            // an install to one edge for the whole run.
            edge_[i] = static_cast<std::uint32_t>(Mix(s_.seed ^ (i * 0x100000001B3ull)) % s_.edges);
        }
        // The edges as the last release left them: each of its objects cached with a TTL left.
        cache_.assign(static_cast<std::size_t>(s_.edges) * objects_.size(), Entry{});
        // These draws come after the per-install ones because their number depends on the objects
        // listed. Runs that differ only in layout or deltas thus begin with the same files, live
        // releases and buckets.
        for (int e = 0; e < s_.edges; ++e)
            for (int obj : listed_[kLast])
                if (Uniform(rng_) < s_.warm)
                    cache_[Slot(e, obj)] = Entry{.expiry = Uniform(rng_) * objects_[obj].ttl, .pub = kLast};
        // Rounds up so a partial last step still counts: 1 h in 7 s steps is 515 steps.
        steps_ = static_cast<std::size_t>(std::ceil(s_.hours * 3600 / s_.stepSeconds));
        byStep_.resize(steps_);
        for (std::size_t i = 0; i < n; ++i) Schedule(static_cast<std::uint32_t>(i), 0, -1);
    }

    std::size_t Slot(int edge, int obj) const { return static_cast<std::size_t>(edge) * objects_.size() + obj; }

    void Schedule(std::uint32_t install, double now, std::ptrdiff_t step) {
        // Draws an exponential gap, as for independent random starts. Four starts a day make the
        // mean 21600 s; a draw of 0.5 gives about 14972 s, which from time 0 with 60 s steps lands
        // in step 249. Uniform stays below 1, so the logarithm is finite.
        const double gap = -std::log1p(-Uniform(rng_)) * 86400.0 / s_.startsPerDay;
        auto at = static_cast<std::ptrdiff_t>((now + gap) / s_.stepSeconds);
        // Play has already taken the current step's list, so a start put back into it would be
        // lost. An install therefore starts at most once per step.
        if (at <= step) at = step + 1;
        // A start past the end is dropped, which ends the install's chain, since the next one is
        // scheduled only after a start.
        if (static_cast<std::size_t>(at) < steps_) byStep_[at].push_back(install);
    }

    // One request to an install's edge; gives the publication whose bytes came back.
    int Fetch(std::uint32_t install, int obj, double now) {
        Entry& e = cache_[Slot(static_cast<int>(edge_[install]), obj)];
        const Object& o = objects_[obj];
        ++r_.edgeRequests;
        // The lifetime counts from the refill and hits do not extend it. With a TTL of 0 the
        // expiry equals now, so every request goes to the origin.
        if (!(e.expiry > now)) {
            e = Entry{.expiry = now + o.ttl, .pub = static_cast<std::uint8_t>(o.originPub)};
            ++r_.originRequests;
            r_.originBytes += o.size[e.pub];
        }
        // Size follows the publication the edge holds, not the newest, so a stale hit is charged
        // at the old size.
        r_.egressBytes += o.size[e.pub];
        bytes_[install] += o.size[e.pub];
        return e.pub;
    }

    double ShareAt(double now) const {
        if (s_.rampHours <= 0) return s_.rolloutPercent;
        // Grows linearly: 50% over 10 h is 20% after 4 h. The early return above also avoids
        // dividing by zero.
        return s_.rolloutPercent * std::clamp(now / (s_.rampHours * 3600.0), 0.0, 1.0);
    }

    void Start(std::uint32_t i, double now) {
        ++r_.starts;
        flags_[i] |= kStarted;
        // The release comes from the edge's copy of the manifest, so installs on different edges
        // can see N-1 and N at the same moment.
        const int m = objects_[manifest_].target[Fetch(i, manifest_, now)];
        if (live_[i] >= m) return;  // up to date
        // At 20% buckets 0 to 1999 pass. The small subtraction keeps a limit rounded just above
        // 2000 from admitting bucket 2000. Buckets are fixed, so an install let in by the ramp
        // stays in.
        if (m == kRelease && bucket_[i] >= ShareAt(now) * 100 - 1e-9) return;  // not offered yet
        if (stagedVer_[i] != m) {
            // Must use the old stagedVer_, so it comes before the assignment. A file staged for
            // N-1 that N changes again loses its bit and is fetched anew.
            staged_[i] &= same_[stagedVer_[i]][m];  // the journal keeps done files the new manifest keeps
            stagedVer_[i] = static_cast<std::uint8_t>(m);
        }
        for (const Need& n : plan_[m][live_[i]]) {
            const std::uint64_t bit = std::uint64_t{1} << n.file;
            if (staged_[i] & bit) continue;
            flags_[i] |= kUpdating;
            if (n.delta >= 0) {
                const int pub = Fetch(i, n.delta, now);
                // The version check comes first, so wrong bytes use no random draw. The delta's
                // bytes are already counted either way, and a fallback from here does not mark the
                // install as retried.
                if (objects_[n.delta].target[pub] == n.expect && Uniform(rng_) >= s_.deltaFailure) {
                    ++r_.deltaFetches;
                    staged_[i] |= bit;
                    continue;
                }
                ++r_.deltaFallbacks;  // a wrong result or a failed apply: the whole file instead
            }
            for (int wrong = 0;;) {
                ++r_.wholeFetches;
                // In the flat layout this fails both ways: a new manifest with an old cached file,
                // or an old manifest with a file refilled from N. In the content layout the
                // version is part of the key, so the bytes match.
                if (objects_[n.whole].target[Fetch(i, n.whole, now)] == n.expect) {
                    staged_[i] |= bit;
                    break;
                }
                ++r_.mismatchFetches;
                flags_[i] |= kRetried;
                if (++wrong >= kWrongBytesTries) {  // "...; try again later"
                    ++r_.failedStarts;
                    flags_[i] |= kFailed;
                    // Files staged so far keep their bits, so the next start resumes with the
                    // remaining ones.
                    return;
                }
                // Only this start's copy of the time moves on, carrying over to its later files.
                // Fetching again helps when the edge's entry expires during the wait; otherwise
                // the same bytes come back.
                now += kBackoffBase * std::pow(2.0, wrong - 1) * (0.5 + 0.5 * Uniform(rng_));  // the wait, with jitter
            }
        }
        live_[i] = static_cast<std::uint8_t>(m);  // every file staged: the switch
        staged_[i] = 0;
    }

    void Play() {
        std::vector<double> purges = s_.purges;
        std::sort(purges.begin(), purges.end());
        auto purge = purges.begin();
        for (std::size_t k = 0; k < steps_; ++k) {
            const double now = static_cast<double>(k) * s_.stepSeconds;
            // A purge takes effect at the first step not before its time, ahead of that step's
            // starts: with 60 s steps, one at 90 s empties all edges at 120 s. Several due
            // together count as one.
            if (purge != purges.end() && now >= *purge) {
                std::fill(cache_.begin(), cache_.end(), Entry{});
                while (purge != purges.end() && now >= *purge) ++purge;
            }
            std::vector<std::uint32_t> due;
            // Moving the list out frees its memory after the step, so finished steps do not pile
            // up.
            due.swap(byStep_[k]);
            for (std::uint32_t i : due) {
                Start(i, now);
                Schedule(i, now, static_cast<std::ptrdiff_t>(k));
            }
        }
    }

    Result Finish() {
        std::vector<std::uint64_t> updating;
        for (std::size_t i = 0; i < s_.installs; ++i) {
            if (flags_[i] & kStarted) ++r_.started;
            if (flags_[i] & kFailed) ++r_.failedPlayers;
            if (flags_[i] & kRetried) ++r_.retriedPlayers;
            if (live_[i] == kRelease) ++r_.updated;
            // Their byte counts cover every start, including manifest fetches that led to no
            // update.
            if (flags_[i] & kUpdating) updating.push_back(bytes_[i]);
        }
        r_.updatingPlayers = updating.size();
        if (!updating.empty()) {
            double sum = 0;
            for (std::uint64_t b : updating) sum += static_cast<double>(b);
            r_.meanBytes = sum / static_cast<double>(updating.size());
            // The rank is truncated: with 10 values 8.55 becomes 8, the ninth smallest. Only that
            // position has to be in order, so nth_element replaces a full sort.
            const auto rank = static_cast<std::ptrdiff_t>(0.95 * static_cast<double>(updating.size() - 1));
            const auto at = updating.begin() + rank;
            std::nth_element(updating.begin(), at, updating.end());
            r_.p95Bytes = static_cast<double>(*at);
        }
        r_.releaseBytes = release_;
        return r_;
    }

    const Scenario& s_;
    std::mt19937_64 rng_;
    Result r_;

    std::vector<std::uint64_t> size_;                     // by file
    // Release 0 stays empty, so loops over this begin at 1 or test for version 0 first.
    std::array<std::vector<bool>, kVersions> changed_;    // [release][file]
    std::array<std::vector<int>, kVersions> dv_;          // [version][file]: the release that last changed it
    std::uint64_t release_ = 0;

    std::map<std::array<int, 4>, int> ids_;  // {kind, file, delta source + 1, file version (content layout)}
    std::vector<Object> objects_;
    int manifest_ = 0;
    std::array<std::vector<int>, kVersions> listed_;           // objects each publication lists
    std::array<std::array<std::vector<Need>, kVersions>, kVersions> plan_;  // [manifest][live]
    std::array<std::array<std::uint64_t, kVersions>, kVersions> same_{};   // files of equal version

    std::vector<std::uint8_t> live_, stagedVer_, flags_;
    // Bit f of staged_ means file f is ready for release stagedVer_; the two must change together.
    std::vector<std::uint64_t> staged_, bytes_;
    std::vector<std::int32_t> bucket_;
    std::vector<std::uint32_t> edge_;
    std::vector<Entry> cache_;  // [edge][object]
    std::size_t steps_ = 0;
    std::vector<std::vector<std::uint32_t>> byStep_;
};

// Conditions state what is allowed, so a NaN, which fails every comparison, is rejected too.
void Require(bool ok, const char* setting, const char* range) {
    if (!ok) throw std::invalid_argument(fmt::format("{} must be {}", setting, range));
}

std::string Percent(std::uint64_t part, std::uint64_t whole) {
    return whole ? fmt::format("{:.2f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole)) : "-";
}

// Seconds as the largest whole unit: "60 s", "1 h", "365 d".
std::string Duration(double s) {
    // Tries the largest unit first and needs an exact multiple: 5400 s is not whole hours and
    // prints as "90 min". 0 falls through to "0 s".
    for (const auto& [unit, len] : {std::pair{"d", 86400.0}, {"h", 3600.0}, {"min", 60.0}})
        if (s >= len && std::fmod(s, len) == 0) return fmt::format("{:g} {}", s / len, unit);
    return fmt::format("{:g} s", s);
}

constexpr double kGiB = 1024.0 * 1024 * 1024, kMiB = 1024.0 * 1024;

}  // namespace

void Check(const Scenario& s) {
    Require(s.installs >= 1 && s.installs <= 100'000'000, "--installs", "1 to 100000000");
    Require(s.startsPerDay > 0 && s.startsPerDay <= 1000, "--starts-per-day", "above 0 and at most 1000");
    Require(s.hours > 0 && s.hours <= 24 * 365, "--hours", "above 0 and at most a year");
    Require(s.stepSeconds >= 0.1 && s.stepSeconds <= 3600, "--step", "0.1 to 3600 seconds");
    // The separate limits alone would allow a year in 0.1 s steps, over 315 million lists in
    // byStep_.
    Require(s.hours * 3600 / s.stepSeconds <= 10'000'000, "--hours / --step", "at most 10000000 steps");
    for (double p : s.startMix) Require(p >= 0, "--start-mix", "three shares of 0 or more");
    Require(s.startMix[0] + s.startMix[1] + s.startMix[2] > 0, "--start-mix", "three shares, not all 0");
    // Staged and equal files are kept as bits of one 64-bit word, so a higher limit needs a wider
    // type there.
    Require(s.files >= 1 && s.files <= 64, "--files", "1 to 64");
    Require(s.meanFileMiB > 0 && s.meanFileMiB <= 4096, "--file-mib", "above 0 and at most 4096");
    Require(s.changedPerRelease > 0 && s.changedPerRelease <= 1, "--changed", "above 0 and at most 1");
    Require(s.deltaFraction > 0 && s.deltaFraction <= 1, "--delta-size", "above 0 and at most 1");
    Require(s.deltaMax > 0 && s.deltaMax <= 1, "--delta-max", "above 0 and at most 1");
    Require(s.deltaFailure >= 0 && s.deltaFailure <= 1, "--delta-failure", "0 to 1");
    Require(s.rolloutPercent >= 0 && s.rolloutPercent <= 100, "--rollout", "0 to 100");
    Require(s.rampHours >= 0, "--ramp-hours", "0 or more");
    Require(s.edges >= 1 && s.edges <= 10000, "--edges", "1 to 10000");
    Require(s.manifestTtl >= 0 && s.flatFileTtl >= 0 && s.contentFileTtl >= 0, "a TTL", "0 or more seconds");
    Require(s.warm >= 0 && s.warm <= 1, "--warm", "0 to 1");
    for (double at : s.purges) Require(at >= 0, "--purge-at", "0 or more seconds");
}

// Checking comes first because Run relies on the ranges, such as at least one file and one edge
// for its remainders. The same scenario and seed repeat the same result.
Result Simulate(const Scenario& s) {
    Check(s);
    return Run(s).Go();
}

std::string FormatTable(const std::vector<Row>& rows) {
    if (rows.empty()) return {};
    // The heading describes the first row only, so rows should differ just in what the table
    // shows: layout, deltas and rollout.
    const Scenario& s = rows.front().scenario;
    const Result& r0 = rows.front().result;
    std::vector<double> purges = s.purges;
    std::sort(purges.begin(), purges.end());
    std::string out = fmt::format(
        "{} installs (shipped / N-2 / N-1: {:g} / {:g} / {:g}%), {:g} starts a day each, {:g} h after the "
        "release, {:g} s steps, seed {}\n"
        "{} files, {:.1f} MiB in release N's patch set, {:.0f}% changed by each release; {} edges, manifest TTL "
        "{}, file TTL {} (flat) / {} (content), warm {:g}{}\n"
        "deltas: {:.0f}% of a file per release between, published below {:.0f}%, {:.1f}% fail to apply\n\n",
        s.installs, s.startMix[0], s.startMix[1], s.startMix[2], s.startsPerDay, s.hours, s.stepSeconds, s.seed,
        s.files, static_cast<double>(r0.releaseBytes) / kMiB, s.changedPerRelease * 100, s.edges,
        Duration(s.manifestTtl), Duration(s.flatFileTtl), Duration(s.contentFileTtl), s.warm,
        purges.empty() ? "" : fmt::format(", purges at {} s", fmt::join(purges, ", ")),
        s.deltaFraction * 100, s.deltaMax * 100, s.deltaFailure * 100);
    out += "| layout | deltas | rollout | origin requests | origin GiB | CDN egress GiB | MiB per updating player "
           "(mean / p95) | on N | failed | retried |\n";
    out += "|---|---|---|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const Row& row : rows) {
        const Scenario& c = row.scenario;
        const Result& r = row.result;
        const std::string rollout = c.rampHours > 0 ? fmt::format("{:g}% over {:g} h", c.rolloutPercent, c.rampHours)
                                                    : fmt::format("{:g}%", c.rolloutPercent);
        out += fmt::format("| {} | {} | {} | {} | {:.2f} | {:.1f} | {:.1f} / {:.1f} | {} | {} | {} |\n",
                           c.layout == Layout::Flat ? "flat" : "content", c.deltas ? "yes" : "no", rollout,
                           r.originRequests, static_cast<double>(r.originBytes) / kGiB,
                           static_cast<double>(r.egressBytes) / kGiB, r.meanBytes / kMiB, r.p95Bytes / kMiB,
                           Percent(r.updated, r.started), Percent(r.failedPlayers, r.started),
                           Percent(r.retriedPlayers, r.started));
    }
    out += "\non N, failed (at least one start ended \"try again later\") and retried (fetched another version's "
           "bytes at least once): shares of the installs that started\n";
    return out;
}

}  // namespace qor::qorsim
