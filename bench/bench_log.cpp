// The scrambled log file's costs against the plain work in the same run:
//   - a log line through Log2File (the engine's log with the writer hooked: time stamp, format,
//     UTF-8 bytes, scramble, queue) against fmt::format of the same line into a std::string;
//   - 1,000 such lines and the frame's write of them against the same lines through spdlog's
//     basic_file_sink with the same stamp and a flush;
//   - the per-frame write of 1,000 queued lines (one write and one flush) against one write(2)
//     of the same bytes to a file.
// Medians of alternated rounds; the closing table gives the ratios.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "util/Log2File.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

constexpr int kLines = 1000;  // lines queued for one frame's write
constexpr const char* kMessage = "[demo] fight: frame 66, Kael hits Mira for 12 (Mira has 78 hp)";

struct World {
    World() : dir(qor::bench::MakeTempDir()), engine(engine::EngineConfig{dir, dir + "/data", 1.0 / 30}) {
        engine::Log::SetTerminalOutput(false);
        writer = &engine.CreateObject("log").Add<Log2File>();
        engine.Tick();  // started: the file is open and the hook in place
        if (writer->path().empty()) std::abort();
        plain = open((dir + "/plain.bin").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    ~World() {
        close(plain);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void LogLine() { engine::Log::Write(engine::LogLevel::Info, kMessage); }
    std::string PlainLine() const {
        return fmt::format("[{0}] {1}\n", Log2File::TimeStamp(std::chrono::system_clock::now()), kMessage);
    }

    std::string dir;
    engine::Engine engine;
    Log2File* writer = nullptr;
    int plain = -1;
};

World* g = nullptr;

void BM_LogLine(benchmark::State& state) {
    for (auto _ : state) g->LogLine();
    g->writer->OnFrame();
}
BENCHMARK(BM_LogLine);

void BM_FormatLine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g->PlainLine());
}
BENCHMARK(BM_FormatLine);

void BM_FrameWrite(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kLines; ++i) g->LogLine();
        state.ResumeTiming();
        g->writer->OnFrame();
    }
}
BENCHMARK(BM_FrameWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    World world;
    g = &world;
    benchmark::RunSpecifiedBenchmarks();

    std::vector<qor::bench::RatioRow> rows;
    rows.push_back(qor::bench::AlternatedMedians("log line vs fmt::format", 3.0, 1000, [] { g->LogLine(); },
                                                 [] { benchmark::DoNotOptimize(g->PlainLine()); }));
    world.writer->OnFrame();

    {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(world.dir + "/spdlog.txt");
        spdlog::logger peer("bench", sink);
        peer.set_pattern("[%m/%d/%Y %H:%M:%S] %v");
        rows.push_back(qor::bench::AlternatedMedians(
            "1,000 lines + write vs spdlog", 1.0, 1,
            [] {
                for (int i = 0; i < kLines; ++i) g->LogLine();
                g->writer->OnFrame();
            },
            [&] {
                for (int i = 0; i < kLines; ++i) peer.info(kMessage);
                peer.flush();
            }));
        rows.back().measured /= kLines, rows.back().baseline /= kLines;
    }

    // The frame's write of 1,000 queued lines against one write(2) of as many bytes (queueing
    // happens between the timed parts).
    const std::string block = [] {
        std::string s;
        for (int i = 0; i < kLines; ++i) s += g->PlainLine();
        return s;
    }();
    std::vector<double> frame, plain;
    for (int round = 0; round < 101; ++round) {
        for (int i = 0; i < kLines; ++i) world.LogLine();
        auto t0 = std::chrono::steady_clock::now();
        world.writer->OnFrame();
        frame.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        t0 = std::chrono::steady_clock::now();
        if (write(world.plain, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
        plain.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    const double f = qor::bench::Median(frame), p = qor::bench::Median(plain);
    qor::bench::PrintRatios("log line (ns) vs plain (median)", "ns", rows);
    qor::bench::PrintRatios("frame write of 1,000 lines (us) vs one write (median)", "us",
                            {{"Log2File frame write vs write(2)", f, p, f / p, 1.5}});
    g = nullptr;
    benchmark::Shutdown();
    return 0;
}
