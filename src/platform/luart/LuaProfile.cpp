// Profiling samples: totals per name.
#include "platform/luart/LuaProfile.h"

#include <algorithm>

namespace qor::luart {

void Profiler::Add(std::string_view name, double seconds) {
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) it = entries_.emplace(std::string(name), ProfileEntry{std::string(name)}).first;
    ProfileEntry& e = it->second;
    ++e.calls;
    e.seconds += seconds;
    e.maxSeconds = std::max(e.maxSeconds, seconds);
}

std::vector<ProfileEntry> Profiler::Report() const {
    std::vector<ProfileEntry> out;
    out.reserve(entries_.size());
    for (const auto& [name, e] : entries_) out.push_back(e);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

void ProfileSample::End() noexcept {
    // The profiler may have stopped (or gone with its runtime) while the sample ran.
    if (profiler_ != Profiler::active_) return;
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
    try {
        profiler_->Add(name_, d.count());
    } catch (...) {
        // out of memory while counting: the sample is lost
    }
}

}  // namespace qor::luart
