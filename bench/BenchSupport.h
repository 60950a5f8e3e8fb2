// Helpers shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace qor::bench {

// A fresh folder under the system's temporary folder; the caller removes it.
inline std::string MakeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qorbench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

// One line of a ratio table: a measured time against its baseline and the limit of the ratio.
struct RatioRow {
    const char* label;
    double measured;  // in the table's unit
    double baseline;
    double ratio;     // measured / baseline, or a ratio computed otherwise (e.g. a median of rounds)
    double limit;
};

// One row to be: a benchmark measured against a baseline benchmark (by their names), and the
// limit of their ratio.
struct RatioLimit {
    const char* label;
    const char* measured;  // benchmark name
    const char* baseline;  // benchmark name
    double limit;
};

// The median of `v` (its middle element once ordered; the upper one of an even count); 0 when empty.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Times `measured` and `baseline` alternately, round after round (after a warm-up), and gives
// the row of their median rounds, so load that comes and goes during the run hits both sides
// alike. Each round calls its side `calls` times; times are per call, in nanoseconds.
template <class Measured, class Baseline>
RatioRow AlternatedMedians(const char* label, double limit, int calls, Measured&& measured, Baseline&& baseline) {
    constexpr int kRounds = 301;
    const auto time = [calls](auto& body) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c) body();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / calls;
    };
    std::vector<double> m, b;
    for (int r = 0; r < 20; ++r) time(measured), time(baseline);
    for (int r = 0; r < kRounds; ++r) {
        m.push_back(time(measured));
        b.push_back(time(baseline));
    }
    const double mn = Median(std::move(m)), bn = Median(std::move(b));
    return {label, mn, bn, mn / bn, limit};
}

// Prints the table after the benchmarks, each row marked "ok" or "OVER" against its limit.
inline void PrintRatios(const char* title, const char* unit, const std::vector<RatioRow>& rows) {
    std::printf("\n%-30s %12s %12s %7s %6s\n", title, "measured", "baseline", "ratio", "limit");
    for (const RatioRow& r : rows)
        std::printf("%-30s %10.2f%s %10.2f%s %7.2f %6.2f %s\n", r.label, r.measured, unit, r.baseline, unit, r.ratio,
                    r.limit, r.ratio <= r.limit ? "ok" : "OVER");
}

}  // namespace qor::bench
