// Downloader costs against the curl command line tool on the same local server. A 256 MiB file
// is fetched by QorDownloadHttp, taken from a 16 ms frame loop (a game at 60 frames per second)
// and discarded, and by `curl -s -o /dev/null`, in alternated rounds (one fetch a side per round,
// the side going first swapped each round), so load that comes and goes on a shared machine hits
// both alike. Each run reports MiB/s, CPU seconds per MiB and minor page faults per MiB; the
// summary gives the medians over the rounds, and the CPU ratio is the median of the rounds'
// ratios. Our CPU time is the bench process's own during the transfer; curl's is its child's
// rusage. qorserve runs as a separate child process, so its CPU time is counted for neither side.
// BM_RateCap checks how closely a 1,000,000 B/s cap holds on average over a 10,000,000 byte
// transfer.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/QorDownloadHttp.h"
#include "support/Ports.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1048576.0;
constexpr std::int64_t kBigBytes = 256LL << 20;       // the throughput file
constexpr std::int64_t kCapBytes = 10'000'000;         // the rate-cap file
constexpr std::int32_t kCap = 1'000'000;               // bytes per second
constexpr double kAimMiBPerSecond = 100.0;             // our throughput aim
constexpr double kCpuRatioLimit = 1.5;                 // ours/curl, CPU per MiB
constexpr int kRounds = 7;                             // alternated download rounds (odd: a middle one)
constexpr double kCapRatioLimit = 1.05;                // average rate over the cap, at most 5 % above
constexpr auto kFrame = std::chrono::milliseconds(16);  // frame loop period: a 60-per-second game
constexpr auto kTransferLimit = std::chrono::seconds(120);  // a transfer taking longer is an error
constexpr auto kServerStartLimit = std::chrono::seconds(10);

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

using qor::bench::RusageSeconds;
using qor::bench::Spawn;

// qorserve as a child process on any free port, serving `root`; ended by the destructor.
class ServerProcess {
public:
    explicit ServerProcess(const std::string& root) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = Spawn({QOR_SERVE_BIN, root, "--port", "0"}, out[1]);
        ::close(out[1]);
        // The first line names the bound port: "Serving DIR at http://127.0.0.1:PORT/".
        std::string line;
        const Clock::time_point deadline = Clock::now() + kServerStartLimit;
        while (pid_ > 0 && line.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;  // the server ended before it announced itself
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);  // the server writes nothing more to stdout
        const auto at = line.find("http://127.0.0.1:");
        if (at == std::string::npos) return;
        const int port = std::atoi(line.c_str() + at + 17);
        while (Clock::now() < deadline) {
            if (qor::test::AcceptsOnLoopback(port)) {
                url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // "http://127.0.0.1:PORT/", or empty when the server did not come up.
    const std::string& Url() const { return url_; }

private:
    pid_t pid_ = -1;   // -1: not started
    std::string url_;  // empty: not answering
};

struct Fixtures {
    std::string dir;                       // served folder
    std::unique_ptr<ServerProcess> server;
} g;

void WriteFile(const std::string& path, std::int64_t bytes) {
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + (i >> 11));
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(chunk.size()))
        out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()))));
}

// One transfer's figures.
struct Run {
    double bytes = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double frameCpuSeconds = 0;  // of cpuSeconds, the frame loop's (GetData); 0 for curl
    double minorFaults = 0;      // minor page faults during the transfer
    double bufferBytes = 0;      // receive buffer at the end; 0 for curl
    double MiB() const { return bytes / kMiB; }
    double MiBPerSecond() const { return MiB() / wallSeconds; }
    double CpuMsPerMiB() const { return cpuSeconds * 1e3 / MiB(); }
    double FaultsPerMiB() const { return minorFaults / MiB(); }
};
std::map<std::string, std::vector<Run>> results;  // benchmark name -> its runs, in order

void Report(benchmark::State& state, const char* name, const Run& run) {
    results[name].push_back(run);
    state.SetIterationTime(run.wallSeconds);
    state.SetBytesProcessed(static_cast<std::int64_t>(run.bytes));
    state.counters["MiB/s"] = run.MiBPerSecond();
    state.counters["cpu_ms/MiB"] = run.CpuMsPerMiB();
    state.counters["minflt/MiB"] = run.FaultsPerMiB();
    if (run.bufferBytes > 0) {
        state.counters["frame_cpu_ms/MiB"] = run.frameCpuSeconds * 1e3 / run.MiB();
        state.counters["buffer_MiB"] = run.bufferBytes / kMiB;
    }
}

using qor::bench::Median;

// The median over `runs` of one figure.
template <class Figure>
double MedianOf(const std::vector<Run>& runs, Figure figure) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(figure(r));
    return Median(std::move(v));
}

long MinorFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

// Fetches `name` with QorDownloadHttp as the frame would: GetData once a frame, bytes dropped.
// Returns false (with the reason in `why`) when the transfer fails or brings the wrong length.
bool FetchOurs(const std::string& name, std::int32_t limit, std::int64_t expect, Run& run, std::string& why) {
    qor::QorDownloadHttp d;
    std::int64_t got = 0;
    const long faults0 = MinorFaults();
    const double cpu0 = ProcessCpuSeconds();
    const double frameCpu0 = ThreadCpuSeconds();
    const Clock::time_point t0 = Clock::now();
    d.Start(g.server->Url() + name, limit, "", 0);
    const Clock::time_point deadline = t0 + kTransferLimit;
    for (;;) {
        const bool done = d.IsDone();  // read before taking, so the bytes of the last read are taken too
        if (auto bytes = d.GetData()) got += static_cast<std::int64_t>(bytes->size());
        if ((done && !d.HasFill()) || d.IsError() || Clock::now() > deadline) break;
        std::this_thread::sleep_for(kFrame);
    }
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.cpuSeconds = ProcessCpuSeconds() - cpu0;
    run.frameCpuSeconds = ThreadCpuSeconds() - frameCpu0;
    run.minorFaults = static_cast<double>(MinorFaults() - faults0);
    run.bufferBytes = static_cast<double>(d.BufferCapacity());
    run.bytes = static_cast<double>(got);
    if (d.IsError()) why = d.GetError();
    else if (got != expect) why = "received " + std::to_string(got) + " of " + std::to_string(expect) + " bytes";
    return why.empty();
}

void BM_DownloadOurs(benchmark::State& state) {
    for (auto _ : state) {
        Run run;
        std::string why;
        if (!FetchOurs("big.bin", 0, kBigBytes, run, why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        Report(state, "BM_DownloadOurs", run);
    }
}

void BM_DownloadCurl(benchmark::State& state) {
    const std::string url = g.server->Url() + "big.bin";
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const pid_t pid = Spawn({"curl", "-s", "-o", "/dev/null", url}, -1);
        int status = 0;
        rusage ru{};
        if (pid <= 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl did not run or failed (is it installed? scripts/setup installs it)");
            break;
        }
        Run run;
        run.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        run.cpuSeconds = RusageSeconds(ru);
        run.minorFaults = static_cast<double>(ru.ru_minflt);
        run.bytes = static_cast<double>(kBigBytes);  // exit status 0: the whole body arrived
        Report(state, "BM_DownloadCurl", run);
    }
}

// One 10 s transfer under the cap; the rate is averaged from Start to the last byte taken.
void BM_RateCap(benchmark::State& state) {
    for (auto _ : state) {
        Run run;
        std::string why;
        if (!FetchOurs("cap.bin", kCap, kCapBytes, run, why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        Report(state, "BM_RateCap", run);
        state.counters["rate_B/s"] = run.bytes / run.wallSeconds;
        state.counters["rel_error"] = run.bytes / run.wallSeconds / kCap - 1.0;
    }
}
BENCHMARK(BM_RateCap)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The download rounds, registered before BM_RateCap runs: one fetch a side per round, the side
// going first swapped each round.
void RegisterDownloadRounds() {
    for (int round = 0; round < kRounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool ours = (side == 0) == oursFirst;
            benchmark::RegisterBenchmark(ours ? "BM_DownloadOurs" : "BM_DownloadCurl",
                                         ours ? BM_DownloadOurs : BM_DownloadCurl)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterDownloadRounds();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g.dir = qor::bench::MakeTempDir();
    WriteFile(g.dir + "/big.bin", kBigBytes);
    WriteFile(g.dir + "/cap.bin", kCapBytes);
    g.server = std::make_unique<ServerProcess>(g.dir);
    if (g.server->Url().empty()) {
        std::fprintf(stderr, "bench_net: qorserve (%s) did not answer\n", QOR_SERVE_BIN);
        g.server.reset();
        fs::remove_all(g.dir);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    g.server.reset();

    const auto ours = results.find("BM_DownloadOurs");
    const auto curl = results.find("BM_DownloadCurl");
    const auto cap = results.find("BM_RateCap");
    std::printf("\nqorserve runs in its own process: its CPU time is counted for neither side.\n");
    const auto mibPerSecond = [](const Run& r) { return r.MiBPerSecond(); };
    const auto cpuMsPerMiB = [](const Run& r) { return r.CpuMsPerMiB(); };
    const auto faultsPerMiB = [](const Run& r) { return r.FaultsPerMiB(); };
    if (ours != results.end() && curl != results.end()) {
        const std::vector<Run>& o = ours->second;
        const std::vector<Run>& c = curl->second;
        std::printf("256 MiB, medians of %zu alternated rounds:\n", std::min(o.size(), c.size()));
        std::printf("256 MiB: QorDownloadHttp %.1f MiB/s, %.3f ms CPU/MiB; curl %.1f MiB/s, %.3f ms CPU/MiB\n",
                    MedianOf(o, mibPerSecond), MedianOf(o, cpuMsPerMiB), MedianOf(c, mibPerSecond),
                    MedianOf(c, cpuMsPerMiB));
        std::printf("256 MiB: minor page faults per MiB: QorDownloadHttp %.1f, curl %.1f\n", MedianOf(o, faultsPerMiB),
                    MedianOf(c, faultsPerMiB));
        std::vector<double> ratios;  // the two runs of a round saw the same load
        for (std::size_t i = 0; i < std::min(o.size(), c.size()); ++i)
            ratios.push_back(o[i].CpuMsPerMiB() / c[i].CpuMsPerMiB());
        qor::bench::PrintRatios("CPU per MiB, ours/curl", "ms",
                                {{"256 MiB download", MedianOf(o, cpuMsPerMiB), MedianOf(c, cpuMsPerMiB),
                                  Median(ratios), kCpuRatioLimit}});
    }
    if (ours != results.end()) {
        const double r = MedianOf(ours->second, mibPerSecond);
        // Throughput against the aim: the ratio is aim/ours, so 1 or less meets it.
        qor::bench::PrintRatios("throughput, aim/ours", "MiB/s",
                                {{"256 MiB download", r, kAimMiBPerSecond, kAimMiBPerSecond / r, 1.0}});
    }
    if (cap != results.end()) {
        const Run& run = cap->second.front();
        const double rate = run.bytes / run.wallSeconds;
        qor::bench::PrintRatios("rate cap, average/cap", "kB/s",
                                {{"10 MB at 1,000,000 B/s", rate / 1e3, kCap / 1e3, rate / kCap, kCapRatioLimit}});
        std::printf("rate cap %d B/s: average %.0f B/s over %.2f s, relative error %+.2f%%\n", kCap, rate,
                    run.wallSeconds, (rate / kCap - 1.0) * 100.0);
    }
    std::error_code ec;
    fs::remove_all(g.dir, ec);
    benchmark::Shutdown();
    return 0;
}
