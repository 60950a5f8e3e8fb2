// The hot update against a real web server: a patch set of 200 files, 64 MiB in all (sizes
// spread over three orders of magnitude, contents pseudo-random and reproducible), made by
// `qorpack patch` and served by nginx on 127.0.0.1. Rows:
//   BM_CurlSequence      the curl command line tool fetches the 200 files one after another in one
//                        invocation (one kept-alive connection) into files: wall time, and CPU
//                        time from the child's rusage
//   BM_UpdaterRun        PatchUpdater::Run over a fresh data folder: wall time, and the process's
//                        CPU time during the run
//   BM_SideBySide        in turn, round after round: curl fetching the files three at a time
//                        (`--parallel --parallel-max 3`, as many as the updater's connections),
//                        that curl followed by md5sum of the files, and PatchUpdater::Run; the
//                        aims are the updater's wall time against the parallel curl alone and
//                        its CPU time against curl and md5sum together
//   BM_RefetchAfterKill  the update in a child process killed once 32 MiB are written, then run
//                        again here to the end: the bytes nginx sent for the files beyond 64 MiB
//                        (its access log gives the body bytes sent of every request)
//   BM_Switch            Switch alone, after Start has reached Ready
// The ratios PatchUpdater/curl of wall time and of CPU time (medians of the runs) are printed
// after the benchmarks.
// nginx runs in its own process: its CPU time is counted for neither side. The PatchUpdater rows
// are built only where the update library exists.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/AssetRecords.h"
#include "platform/engine/core/JsonRecord.h"
#include "platform/engine/core/Log.h"
#include "qorpack/Commands.h"
#include "support/Nginx.h"
#include "update/PatchUpdater.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1048576.0;
constexpr int kFiles = 200;
constexpr std::int64_t kTotalBytes = 64LL << 20;
constexpr std::int32_t kBigVersion = 1, kBaseAssetVersion = 1;  // the application the patch is for
constexpr double kWallRatioLimit = 1.5;  // PatchUpdater/curl, wall time of the whole set
constexpr double kCpuRatioLimit = 3.0;   // PatchUpdater/curl, CPU time; ours also checks every digest
// The aims side by side: the update's wall time within 10% of curl fetching three files at a time
// (hashing and flushing overlapped with the transfer), its CPU time within 10% of that curl and
// md5sum of its files.
constexpr double kParallelWallAim = 1.1, kHashedCpuAim = 1.1;
constexpr int kSideBySideRounds = 7;

using qor::bench::RusageSeconds;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Fixtures {
    std::string root;                   // temporary folder of the whole run
    std::string served;                 // the patch set, as qorpack wrote it
    std::vector<std::string> names;     // asset names of the patch set's files
    std::vector<std::string> paths;     // where the server has each of them, from its root ("/files/<md5>/<name>")
    std::unique_ptr<qor::test::NginxServer> nginx;
    int runs = 0;                       // folders made so far, for fresh names
} g;

// A folder under the run's folder that no run used before.
std::string FreshFolder(const char* what) {
    const std::string dir = g.root + "/" + what + "-" + std::to_string(++g.runs);
    fs::create_directories(dir);
    return dir;
}

std::uint64_t SplitMix(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// kFiles sizes adding up to kTotalBytes: weights of 1 to 4096 (a random factor of 1 to 16 times a
// random power of two up to 256), scaled, the rounding left over given to the first file.
std::vector<std::int64_t> FileSizes() {
    std::uint64_t seed = 20261225;
    std::vector<std::int64_t> weights;
    std::int64_t sum = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::uint64_t r = SplitMix(seed);
        weights.push_back(static_cast<std::int64_t>((1 + r % 16) << ((r >> 8) % 9)));
        sum += weights.back();
    }
    std::vector<std::int64_t> sizes;
    std::int64_t given = 0;
    for (const std::int64_t w : weights) {
        sizes.push_back(std::max<std::int64_t>(1, w * kTotalBytes / sum));
        given += sizes.back();
    }
    sizes[0] += kTotalBytes - given;
    return sizes;
}

void WriteContent(const std::string& path, std::int64_t bytes, std::uint64_t seed) {
    fs::create_directories(fs::path(path).parent_path());
    std::vector<std::uint64_t> chunk(1 << 17);  // 1 MiB
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t left = bytes; left > 0;) {
        for (std::uint64_t& w : chunk) w = SplitMix(seed);
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size() * 8));
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The manifest's place of each file (its "url", relative to the server's root; a set without
// them has each file at its name).
struct PublishedDetail {
    std::string name, url;
    static constexpr auto JsonFields() {
        using qor::engine::json::Member;
        return std::tuple{Member("name", &PublishedDetail::name), Member("url", &PublishedDetail::url)};
    }
};
struct PublishedPlaces {
    std::vector<PublishedDetail> details;
    static constexpr auto JsonFields() { return std::tuple{qor::engine::json::Member("details", &PublishedPlaces::details)}; }
};

// The application package (its two manifests, listing every asset as a single file), the changed
// files, and the patch set built from them by `qorpack patch`; "" or the reason it failed.
std::string MakePatchSet() {
    const std::string app = g.root + "/app", changed = g.root + "/changed";
    g.served = g.root + "/served";
    const std::vector<std::int64_t> sizes = FileSizes();
    std::string details;
    for (int i = 0; i < kFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Data/g%02d/asset_%03d.bin", i % 10, i);
        g.names.push_back(name);
        WriteContent(changed + "/" + name, sizes[static_cast<std::size_t>(i)], 1000 + static_cast<std::uint64_t>(i));
        details += std::string(i ? "," : "") + "{\"name\":\"" + name + "\",\"md5\":\"\",\"size\":" +
                   std::to_string(sizes[static_cast<std::size_t>(i)]) + "}";
    }
    const std::string versions = "\"bigVersion\":" + std::to_string(kBigVersion) +
                                 ",\"assetVersion\":" + std::to_string(kBaseAssetVersion) + ",\"appVersion\":1";
    WriteText(app + "/Version.json", "{" + versions + ",\"appGit\":\"bench\"}\n");
    WriteText(app + "/AssetPackInfo.json", "{" + versions +
                                               ",\"inAppPacks\":[],\"packs\":[{\"name\":\"data\",\"md5\":\"\",\"size\":0,"
                                               "\"tag\":0,\"type\":1,\"details\":[" + details + "]}]}\n");
    std::ostringstream out, err;
    if (qor::qorpack::Run({"patch", "--app", app, "--changed", changed, "--out", g.served}, out, err) != qor::qorpack::kOk)
        return "qorpack patch failed: " + err.str();
    std::ifstream in(g.served + "/PatchAssetInfo.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto manifest = qor::engine::json::FromJson<qor::PatchAssetInfo>(text.str());
    std::int64_t total = 0;
    for (const auto& d : manifest ? manifest->details : std::vector<qor::PatchAssetDetail>{}) total += d.size;
    if (!manifest || manifest->details.size() != kFiles || total != kTotalBytes)
        return "the patch set's manifest does not list 200 files of 64 MiB";
    const auto places = qor::engine::json::FromJson<PublishedPlaces>(text.str());
    std::map<std::string, std::string> urls;
    for (const PublishedDetail& d : places ? places->details : std::vector<PublishedDetail>{})
        urls[d.name] = d.url.empty() ? d.name : d.url;
    for (const std::string& name : g.names) {
        if (!urls.contains(name)) return "the patch set's manifest does not list " + name;
        g.paths.push_back("/" + urls[name]);
    }
    fs::remove_all(changed);
    return {};
}

// The runs' figures of one benchmark; the tables use their medians, which a run slowed by other
// load on the machine moves least.
struct Totals {
    std::vector<double> wallSeconds, cpuSeconds;
    void Add(double wall, double cpu) {
        wallSeconds.push_back(wall);
        cpuSeconds.push_back(cpu);
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double WallMs() const { return Median(wallSeconds) * 1e3; }
    double CpuMs() const { return Median(cpuSeconds) * 1e3; }
};
std::map<std::string, Totals> results;  // benchmark function name -> its runs
std::vector<std::int64_t> fetchedTwice;  // BM_RefetchAfterKill: bytes sent beyond the patch set, per run

void Report(benchmark::State& state, const char* name, double wall, double cpu) {
    results[name].Add(wall, cpu);
    state.SetIterationTime(wall);
    state.counters["MiB/s"] = static_cast<double>(kTotalBytes) / kMiB / wall;
    state.counters["cpu_ms"] = cpu * 1e3;
}

std::int64_t BytesUnder(const std::string& dir) {
    std::int64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += static_cast<std::int64_t>(e.file_size());
    return n;
}

// Runs `args` (found on PATH) with no input and its output thrown away: its wall time, and its
// CPU time from the child's rusage; false when it did not run or failed.
bool RunTool(const std::vector<std::string>& args, double& wall, double& cpu) {
    rusage ru{};
    const bool ok = qor::bench::RunQuiet(args, &ru, &wall);
    cpu = RusageSeconds(ru);
    return ok;
}

// curl's arguments that fetch the patch set's files into `into`, after `options`.
std::vector<std::string> CurlArgs(const std::string& into, std::vector<std::string> options) {
    std::vector<std::string> args{"curl", "-s", "--fail"};
    args.insert(args.end(), options.begin(), options.end());
    for (int i = 0; i < kFiles; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "/%03d.bin", i);
        args.insert(args.end(), {"-o", into + file, g.nginx->url(g.paths[static_cast<std::size_t>(i)])});
    }
    return args;
}

void BM_CurlSequence(benchmark::State& state) {
    for (auto _ : state) {
        const std::string into = FreshFolder("curl");
        double wall = 0, cpu = 0;
        if (!RunTool(CurlArgs(into, {}), wall, cpu)) {
            state.SkipWithError("curl did not run or failed (scripts/setup installs it)");
            break;
        }
        if (BytesUnder(into) != kTotalBytes) {
            state.SkipWithError("curl wrote another number of bytes than the patch set holds");
            break;
        }
        Report(state, "BM_CurlSequence", wall, cpu);
        fs::remove_all(into);
    }
}
BENCHMARK(BM_CurlSequence)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);


double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr std::uint64_t kKillAt = 32ull << 20;             // bytes written when the child is killed
constexpr auto kReadyLimit = std::chrono::seconds(300);    // Start to Ready; longer is an error

qor::PatchUpdaterOptions Options(const std::string& server, const std::string& dataDir) {
    qor::PatchUpdaterOptions o;
    o.server = server;
    o.dataDir = dataDir;
    o.app.bigVersion = kBigVersion;
    o.app.assetVersion = kBaseAssetVersion;
    o.publicKey = "";
    return o;
}

// One PatchUpdater::Run over a fresh data folder: its wall time and the process's CPU time;
// the reason when it did not switch.
std::string RunUpdater(double& wall, double& cpu) {
    const std::string data = FreshFolder("data");
    qor::PatchUpdater updater(Options(g.nginx->url(), data));
    const double cpu0 = ProcessCpuSeconds();
    const Clock::time_point t0 = Clock::now();
    const qor::PatchUpdater::State end = updater.Run();
    wall = Seconds(Clock::now() - t0);
    cpu = ProcessCpuSeconds() - cpu0;
    if (end != qor::PatchUpdater::State::Switched) return "the update ended " + updater.StateName() + ": " + updater.error();
    fs::remove_all(data);
    return {};
}

void BM_UpdaterRun(benchmark::State& state) {
    for (auto _ : state) {
        double wall = 0, cpu = 0;
        if (const std::string why = RunUpdater(wall, cpu); !why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
        Report(state, "BM_UpdaterRun", wall, cpu);
    }
}
BENCHMARK(BM_UpdaterRun)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The three sides in turn, each round: load that comes and goes on the machine meets them alike.
// The iteration's time is the updater's.
void BM_SideBySide(benchmark::State& state) {
    for (auto _ : state) {
        const std::string into = FreshFolder("curl");
        double wall = 0, cpu = 0;
        if (!RunTool(CurlArgs(into, {"--parallel", "--parallel-max", "3"}), wall, cpu) ||
            BytesUnder(into) != kTotalBytes) {
            state.SkipWithError("curl --parallel did not run, failed or wrote other bytes (scripts/setup installs it)");
            break;
        }
        results["curl --parallel-max 3"].Add(wall, cpu);
        fs::remove_all(into);

        // The same fetch, then md5sum of every file: what the updater does besides flushing.
        const std::string hashed = FreshFolder("curl");
        double fetchWall = 0, fetchCpu = 0, sumWall = 0, sumCpu = 0;
        std::vector<std::string> sum{"md5sum"};
        for (int i = 0; i < kFiles; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "/%03d.bin", i);
            sum.push_back(hashed + file);
        }
        if (!RunTool(CurlArgs(hashed, {"--parallel", "--parallel-max", "3"}), fetchWall, fetchCpu) ||
            !RunTool(sum, sumWall, sumCpu)) {
            state.SkipWithError("curl or md5sum did not run or failed");
            break;
        }
        results["curl --parallel-max 3, then md5sum"].Add(fetchWall + sumWall, fetchCpu + sumCpu);
        fs::remove_all(hashed);

        if (const std::string why = RunUpdater(wall, cpu); !why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
        results["PatchUpdater, side by side"].Add(wall, cpu);
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_SideBySide)->Iterations(kSideBySideRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RefetchAfterKill(benchmark::State& state) {
    const std::set<std::string> files(g.paths.begin(), g.paths.end());  // request URIs of the patch set's files
    for (auto _ : state) {
        const std::string data = FreshFolder("data");
        qor::test::NginxServer nginx(g.served);  // a server of its own: its access log has this run alone
        if (!nginx.available()) {
            state.SkipWithError(nginx.reason().c_str());
            break;
        }
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            // Whatever happens here, the child never returns into the benchmark's loop.
            try {
                qor::PatchUpdaterOptions o = Options(nginx.url(), data);
                o.onWrite = [](std::uint64_t written) {
                    if (written >= kKillAt) ::raise(SIGKILL);
                };
                qor::PatchUpdater updater(o);
                updater.Run();
            } catch (...) {
            }
            std::_Exit(3);  // the update ended before it wrote 32 MiB: the row has no figure
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
            state.SkipWithError("the first run was not killed in the middle");
            break;
        }
        const Clock::time_point t0 = Clock::now();
        qor::PatchUpdater updater(Options(nginx.url(), data));
        const qor::PatchUpdater::State end = updater.Run();
        const double wall = Seconds(Clock::now() - t0);
        nginx.Stop();  // every request is logged by now
        if (end != qor::PatchUpdater::State::Switched) {
            state.SkipWithError(("the resumed update ended " + updater.StateName() + ": " + updater.error()).c_str());
            break;
        }
        std::int64_t sent = 0;
        int requests = 0;
        for (const auto& r : nginx.requests()) {
            if (!files.contains(r.uri)) continue;
            sent += r.bodyBytes;
            ++requests;
        }
        state.SetIterationTime(wall);
        state.counters["sent_MiB"] = static_cast<double>(sent) / kMiB;
        state.counters["twice_MiB"] = static_cast<double>(sent - kTotalBytes) / kMiB;
        state.counters["requests"] = requests;
        fetchedTwice.push_back(sent - kTotalBytes);
        fs::remove_all(data);
    }
}
BENCHMARK(BM_RefetchAfterKill)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Switch(benchmark::State& state) {
    for (auto _ : state) {
        const std::string data = FreshFolder("data");
        qor::PatchUpdater updater(Options(g.nginx->url(), data));
        updater.Start();
        const Clock::time_point deadline = Clock::now() + kReadyLimit;
        using S = qor::PatchUpdater::State;
        while (Clock::now() < deadline && (updater.state() == S::Idle || updater.state() == S::Planning ||
                                           updater.state() == S::Downloading))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (updater.state() != S::Ready) {
            state.SkipWithError(("the update did not get Ready: " + updater.StateName() + " " + updater.error()).c_str());
            break;
        }
        const Clock::time_point t0 = Clock::now();
        const bool switched = updater.Switch();
        const double wall = Seconds(Clock::now() - t0);
        if (!switched) {
            state.SkipWithError(("Switch failed: " + updater.error()).c_str());
            break;
        }
        state.SetIterationTime(wall);
        results["BM_Switch"].Add(wall, 0);
        fs::remove_all(data);
    }
}
BENCHMARK(BM_Switch)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g.root = qor::bench::MakeTempDir();
    if (const std::string why = MakePatchSet(); !why.empty()) {
        std::fprintf(stderr, "bench_update: %s\n", why.c_str());
        fs::remove_all(g.root);
        return 1;
    }
    g.nginx = std::make_unique<qor::test::NginxServer>(g.served);
    if (!g.nginx->available()) {
        // Like a test without its server: skipped, so that the other benchmark programs still run.
        std::printf("bench_update: skipped, nginx is not available: %s\n", g.nginx->reason().c_str());
        g.nginx.reset();
        fs::remove_all(g.root);
        return 0;
    }
    qor::engine::Log::SetTerminalOutput(false);  // the updater's lines; a failing row shows its error
    benchmark::RunSpecifiedBenchmarks();
    g.nginx.reset();

    const std::vector<std::int64_t> sizes = FileSizes();
    std::printf("\npatch set: %d files, %lld bytes in all, from %lld to %lld bytes\n", kFiles,
                static_cast<long long>(kTotalBytes), static_cast<long long>(*std::min_element(sizes.begin(), sizes.end())),
                static_cast<long long>(*std::max_element(sizes.begin(), sizes.end())));
    std::printf("nginx runs in its own process: its CPU time is counted for neither side.\n");
    const auto curl = results.find("BM_CurlSequence");
    const auto ours = results.find("BM_UpdaterRun");
    if (curl != results.end())
        std::printf("200 files, 64 MiB: curl %.1f ms wall, %.1f ms CPU (medians of runs)\n", curl->second.WallMs(),
                    curl->second.CpuMs());
    if (ours != results.end())
        std::printf("200 files, 64 MiB: PatchUpdater %.1f ms wall, %.1f ms CPU (medians of runs)\n", ours->second.WallMs(),
                    ours->second.CpuMs());
    if (curl != results.end() && ours != results.end()) {
        const double w = ours->second.WallMs(), cw = curl->second.WallMs();
        const double c = ours->second.CpuMs(), cc = curl->second.CpuMs();
        qor::bench::PrintRatios("PatchUpdater/curl", "ms",
                                {{"200 files, 64 MiB: wall", w, cw, w / cw, kWallRatioLimit},
                                 {"200 files, 64 MiB: CPU", c, cc, c / cc, kCpuRatioLimit}});
    }
    const auto parallel = results.find("curl --parallel-max 3");
    const auto hashedCurl = results.find("curl --parallel-max 3, then md5sum");
    const auto side = results.find("PatchUpdater, side by side");
    if (parallel != results.end() && hashedCurl != results.end() && side != results.end()) {
        for (const auto* r : {&*parallel, &*hashedCurl, &*side})
            std::printf("side by side, %d rounds in turn: %s %.1f ms wall, %.1f ms CPU (medians)\n", kSideBySideRounds,
                        r->first.c_str(), r->second.WallMs(), r->second.CpuMs());
        const double w = side->second.WallMs(), cw = parallel->second.WallMs();
        const double c = side->second.CpuMs(), cc = hashedCurl->second.CpuMs();
        qor::bench::PrintRatios("PatchUpdater side by side", "ms",
                                {{"wall / curl --parallel-max 3", w, cw, w / cw, kParallelWallAim},
                                 {"CPU / curl, then md5sum", c, cc, c / cc, kHashedCpuAim}});
    }
    for (const std::int64_t twice : fetchedTwice)
        std::printf("killed at 32 MiB written, then resumed: %lld bytes (%.2f MiB) fetched twice\n",
                    static_cast<long long>(twice), static_cast<double>(twice) / kMiB);
    if (const auto sw = results.find("BM_Switch"); sw != results.end())
        std::printf("Switch after Ready: %.1f us (median of runs)\n", sw->second.WallMs() * 1e3);
    std::error_code ec;
    fs::remove_all(g.root, ec);
    benchmark::Shutdown();
    return 0;
}
