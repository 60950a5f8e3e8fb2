// Pack reader costs against what the bytes alone cost: opening a 10,000-entry pack against one
// read and parse of its table, GetFile against one pread of the record into a ready buffer, and
// GetFile of 1 KiB from an in-application pack (read through the native asset manager) against
// a hash look-up of the name and a copy of the record from a mapping of the same file.
// Fixtures are made with the writer in a temporary folder and stay in the page cache.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pack/QorFilePacker.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"

namespace {

namespace fs = std::filesystem;
using qor::QorFilePacker;

// The first row label in main spells this number out, so the two have to change together.
constexpr int kEntries = 10000;

struct Fixtures {
    std::string dir;
    std::string manyPack;                        // kEntries small files
    std::int64_t tableOff = 0, tableEnd = 0;     // its table's byte range
    std::string sizesPack;                       // one file per size below
    std::map<int, std::int64_t> recordOff;       // size -> record offset in sizesPack
    std::string appDir;                          // the application package: appDir/code.pack
    std::unique_ptr<qor::engine::Engine> engine;  // its streaming assets are appDir
} g;

constexpr int kInAppEntries = 500;
constexpr const char* kInAppName = "scripts/module_002/file_00250.lua";  // 1 KiB, like each entry

void WriteBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads eight bytes as a little-endian number, starting from the highest byte, so bytes 10 01
// followed by six zeros (hex) give 0x110 = 272. Going byte by byte needs no alignment of p, which
// matters because table offsets follow names of any length. The shifts are done unsigned, so a set
// top bit does not overflow.
std::int64_t LoadI64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return static_cast<std::int64_t>(v);
}

void MakeFixtures() {
    g.dir = qor::bench::MakeTempDir();
    for (int i = 0; i < kEntries; ++i) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "/many/Scripts/module_%03d/file_%05d.lua", i / 100, i);
        WriteBytes(g.dir + rel, "return { id = " + std::to_string(i) + " }\n");
    }
    g.manyPack = g.dir + "/many.pack";
    QorFilePacker::Pack(g.dir + "/many", g.manyPack);
    std::uint8_t header[16];
    std::ifstream(g.manyPack, std::ios::binary).read(reinterpret_cast<char*>(header), 16);
    g.tableOff = LoadI64(header);
    g.tableEnd = static_cast<std::int64_t>(fs::file_size(g.manyPack));

    for (int size : {4096, 1 << 20}) {
        std::string bytes(static_cast<size_t>(size), '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
        WriteBytes(g.dir + "/sizes/" + std::to_string(size) + ".bin", bytes);
    }
    g.sizesPack = g.dir + "/sizes.pack";
    QorFilePacker::Pack(g.dir + "/sizes", g.sizesPack);
    auto pack = QorFilePacker::FromFile(g.sizesPack);
    for (int size : {4096, 1 << 20}) g.recordOff[size] = pack->getFileOffset(std::to_string(size) + ".bin") - 4;
    QorFilePacker::ReleaseAll();

    const std::string oneKiB(1024, 'k');
    for (int i = 0; i < kInAppEntries; ++i) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "/code/Scripts/module_%03d/file_%05d.lua", i / 100, i);
        WriteBytes(g.dir + rel, oneKiB);
    }
    g.appDir = g.dir + "/app";
    fs::create_directories(g.appDir);
    QorFilePacker::Pack(g.dir + "/code", g.appDir + "/code.pack");
    qor::engine::Log::SetTerminalOutput(false);
    g.engine = std::make_unique<qor::engine::Engine>(qor::engine::EngineConfig{g.appDir, g.dir + "/data"});
}

// The in-application row's peer: the same pack file mapped, its names in a hash map, and a
// look-up and a copy of the record per call.
struct MappedPack {
    MappedPack() {
        fd = ::open((g.appDir + "/code.pack").c_str(), O_RDONLY | O_CLOEXEC);
        size = static_cast<size_t>(fs::file_size(g.appDir + "/code.pack"));
        view = static_cast<const std::uint8_t*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
        if (view == MAP_FAILED) std::abort();
        const std::int64_t T = LoadI64(view);
        for (size_t at = static_cast<size_t>(T); at < size;) {
            const std::uint32_t n = view[at] | view[at + 1] << 8 | view[at + 2] << 16 | std::uint32_t(view[at + 3]) << 24;
            offsets[std::string(reinterpret_cast<const char*>(view + at + 4), n)] = LoadI64(view + at + 4 + n);
            at += 4 + n + 8;
        }
    }
    ~MappedPack() {
        ::munmap(const_cast<std::uint8_t*>(view), size);
        ::close(fd);
    }
    std::vector<std::uint8_t> Get(const std::string& name) const {
        const std::int64_t rec = offsets.find(name)->second;
        const std::uint32_t n = view[rec] | view[rec + 1] << 8 | view[rec + 2] << 16 | std::uint32_t(view[rec + 3]) << 24;
        return {view + rec + 4, view + rec + 4 + n};
    }
    int fd = -1;
    size_t size = 0;
    const std::uint8_t* view = nullptr;
    std::unordered_map<std::string, std::int64_t> offsets;
};

void BM_OpenPack(benchmark::State& state) {
    for (auto _ : state) {
        auto pack = QorFilePacker::FromFile(g.manyPack);
        benchmark::DoNotOptimize(pack.get());
        // Release is inside the timed loop, so its cost counts as part of opening.
        pack->Release();
    }
}
BENCHMARK(BM_OpenPack)->Unit(benchmark::kMicrosecond);

// What opening must do at least: one read of the table, names and offsets into containers.
void BM_OpenBaseline(benchmark::State& state) {
    for (auto _ : state) {
        const int fd = ::open(g.manyPack.c_str(), O_RDONLY | O_CLOEXEC);
        // The containers are made anew in each iteration, so allocating and freeing them is timed,
        // as are the open and close of the file.
        std::vector<std::uint8_t> table(static_cast<size_t>(g.tableEnd - g.tableOff));
        if (::pread(fd, table.data(), table.size(), g.tableOff) != static_cast<ssize_t>(table.size())) std::abort();
        std::vector<std::string> names;
        std::unordered_map<std::string, std::int64_t> offsets;
        // An entry is a 4-byte length n, n name bytes and an 8-byte offset. For a 5-byte name the
        // offset sits at at + 9 and the next entry at at + 17. The bound is tested only between
        // entries, so the table must end exactly where an entry ends.
        for (size_t at = 0; at < table.size();) {
            // The top byte is widened to unsigned before its shift, because a value of 128 or more
            // shifted by 24 would not fit an int.
            const std::uint32_t n = table[at] | table[at + 1] << 8 | table[at + 2] << 16 | std::uint32_t(table[at + 3]) << 24;
            names.emplace_back(reinterpret_cast<const char*>(&table[at + 4]), n);
            offsets[names.back()] = LoadI64(&table[at + 4 + n]);
            at += 4 + n + 8;
        }
        benchmark::DoNotOptimize(offsets.size());
        ::close(fd);
    }
}
BENCHMARK(BM_OpenBaseline)->Unit(benchmark::kMicrosecond);

void BM_GetFile(benchmark::State& state) {
    // Opened once outside the loop, so only GetFile and the disposal of its result are timed.
    auto pack = QorFilePacker::FromFile(g.sizesPack);
    const std::string name = std::to_string(state.range(0)) + ".bin";
    for (auto _ : state) {
        auto bytes = pack->GetFile(name);
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    QorFilePacker::ReleaseAll();
}
// Each argument needs a file of that size from MakeFixtures, and it becomes part of the benchmark
// name that main looks up.
BENCHMARK(BM_GetFile)->Arg(4096)->Arg(1 << 20);

// One pread of the same record (length field and contents) into a buffer made beforehand.
void BM_GetFileBaseline(benchmark::State& state) {
    const int fd = ::open(g.sizesPack.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buf(static_cast<size_t>(state.range(0)) + 4);
    const std::int64_t at = g.recordOff.at(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (::pread(fd, buf.data(), buf.size(), at) != static_cast<ssize_t>(buf.size())) std::abort();
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    // Counts the contents without the 4-byte length field, as BM_GetFile does, so the two byte
    // rates compare directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
    ::close(fd);
}
BENCHMARK(BM_GetFileBaseline)->Arg(4096)->Arg(1 << 20);

// Console output as usual, plus each benchmark's real time per iteration: the median when
// repetitions are asked for, else the fastest run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // A failed run has no usable time, and zero iterations would divide by zero.
            if (r.error_occurred || r.iterations == 0) continue;
            const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
            // run_name leaves out the aggregate suffix, so a median is stored under the same key
            // as the plain runs it came from.
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") median[name] = t;
            } else if (auto [it, fresh] = fastest.emplace(name, t); !fresh && t < it->second) {
                it->second = t;
            }
        }
    }
    // Null when the benchmark has no valid run, for example when a filter left it out.
    const double* time(const std::string& name) const {
        if (auto it = median.find(name); it != median.end()) return &it->second;
        if (auto it = fastest.find(name); it != fastest.end()) return &it->second;
        return nullptr;
    }

private:
    std::map<std::string, double> median, fastest;  // name -> seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MakeFixtures();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const qor::bench::RatioLimit limits[] = {
        {"open, 10000 entries", "BM_OpenPack", "BM_OpenBaseline", 2.0},
        {"GetFile 4 KiB", "BM_GetFile/4096", "BM_GetFileBaseline/4096", 1.3},
        {"GetFile 1 MiB", "BM_GetFile/1048576", "BM_GetFileBaseline/1048576", 1.3},
    };
    std::vector<qor::bench::RatioRow> rows;
    for (const auto& l : limits) {
        const double* m = reporter.time(l.measured);
        const double* b = reporter.time(l.baseline);
        if (m && b) rows.push_back({l.label, *m * 1e6, *b * 1e6, *m / *b, l.limit});
    }
    qor::bench::PrintRatios("ratio", "us", rows);

    {
        const auto pack = QorFilePacker::FromFile(g.appDir + "/code.pack");
        const MappedPack mapped;
        const std::string name = kInAppName;
        if (!pack || pack->GetFile(name)->size() != 1024 || mapped.Get(name).size() != 1024) std::abort();
        qor::bench::PrintRatios(
            "in-application pack (median)", "ns",
            {qor::bench::AlternatedMedians(
                "GetFile 1 KiB vs mapping copy", 1.3, 1000, [&] { benchmark::DoNotOptimize(pack->GetFile(name)); },
                [&] { benchmark::DoNotOptimize(mapped.Get(name)); })});
        QorFilePacker::ReleaseAll();
    }
    g.engine.reset();
    std::error_code ec;
    fs::remove_all(g.dir, ec);
    benchmark::Shutdown();
    return 0;
}
