// Profiling samples: totals per name.
#include "platform/luart/LuaProfile.h"

#include <algorithm>
#include <cstring>
#include <exception>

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
    try {
        if (traced_) engine::trace::Complete("host", name_, stamp_, engine::trace::Now());
        // The profiler may have stopped (or gone with its runtime) while the sample ran.
        if (profiler_ && profiler_ == Profiler::active_) {
            const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
            profiler_->Add(name_, d.count());
        }
    } catch (...) {
        // out of memory while counting: the sample is lost
    }
}

// ---------------------------------------------------------------------------------------------
// Sampling the Lua stacks

namespace {

constexpr int kHookInstructions = 1000;  // instructions between two looks at the clock
constexpr int kMaxLevels = 64;           // deeper levels are left out of a sample

double samplingMs = 0;  // main thread only
std::chrono::steady_clock::time_point nextSample;

void SampleHook(lua_State* L, lua_Debug*) {
    if (samplingMs <= 0) {
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < nextSample || !engine::trace::on()) return;
    nextSample = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double, std::milli>(samplingMs));
    try {  // no native exception may cross Lua's frames; Lua's own raise nothing here
        std::string top, stack;
        lua_Debug ar{};
        for (int level = 0; level < kMaxLevels && lua_getstack(L, level, &ar); ++level) {
            if (!lua_getinfo(L, "Sl", &ar)) break;
            std::string name = std::strcmp(ar.what, "C") == 0
                                   ? std::string("[C]")
                                   : std::string(ar.short_src) + ":" + std::to_string(ar.currentline);
            stack += stack.empty() ? "" : ",";
            stack += engine::trace::Quote(name);
            if (top.empty()) top = std::move(name);
        }
        if (!top.empty()) engine::trace::Instant("sample", top, "\"stack\":[" + stack + "]");
    } catch (const std::exception&) {
        // out of memory: the sample is lost
    }
}

}  // namespace

void SetLuaSampling(double intervalMs) noexcept {
    samplingMs = intervalMs;
    nextSample = {};
}

double luaSampling() noexcept { return samplingMs; }

void detail::HookForSampling(lua_State* L) noexcept {
    if (samplingMs > 0 && !lua_gethook(L)) lua_sethook(L, &SampleHook, LUA_MASKCOUNT, kHookInstructions);
}

}  // namespace qor::luart
