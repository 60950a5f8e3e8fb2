// Named profiling samples of the Lua runtime: a ProfileSample scope counts one call and its
// time under its name while the current runtime profiles, and is a span of the trace while one
// runs (engine/core/Trace.h); otherwise it costs one test of two flags. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <lua.hpp>

#include "platform/engine/core/Trace.h"

namespace qor::luart {

struct ProfileEntry {
    std::string name;
    std::uint64_t calls = 0;
    double seconds = 0;     // total time inside the samples (nested samples count in both)
    double maxSeconds = 0;  // longest single sample
};

class Profiler {
public:
    // Only one profiler records at a time: the current runtime's (LuaRuntime::SetProfiling).
    // Samples are taken while it records or a trace runs.
    static bool on() noexcept { return active_ != nullptr || engine::trace::on(); }
    // Whether a profiler counts (a trace alone does not).
    static bool counting() noexcept { return active_ != nullptr; }
    void Start() noexcept { active_ = this; }
    void Stop() noexcept { if (active_ == this) active_ = nullptr; }
    bool recording() const noexcept { return active_ == this; }

    void Add(std::string_view name, double seconds);
    // Entries sorted by name.
    std::vector<ProfileEntry> Report() const;
    void Clear() { entries_.clear(); }
    ~Profiler() { Stop(); }

private:
    friend class ProfileSample;
    static inline Profiler* active_ = nullptr;  // the recording profiler; null: profiling off
    std::unordered_map<std::string, ProfileEntry> entries_;
};

class ProfileSample {
public:
    // `name` must outlive the sample.
    explicit ProfileSample(std::string_view name) noexcept {
        if (Profiler::on()) [[unlikely]] {
            name_ = name;
            profiler_ = Profiler::active_;
            traced_ = engine::trace::on();
            if (profiler_) start_ = std::chrono::steady_clock::now();
            if (traced_) stamp_ = engine::trace::Now();
        }
    }
    ~ProfileSample() {
        if (profiler_ || traced_) [[unlikely]] End();
    }
    ProfileSample(const ProfileSample&) = delete;
    ProfileSample& operator=(const ProfileSample&) = delete;

private:
    void End() noexcept;
    Profiler* profiler_ = nullptr;  // recording profiler at the start; null: not counting
    bool traced_ = false;           // a trace ran at the start: the sample is also a span
    std::string_view name_;
    std::chrono::steady_clock::time_point start_;  // when counting
    engine::trace::Stamp stamp_ = 0;                // when traced
};

// Sampling of the Lua stacks while a trace runs: a count hook, put on each Lua thread the host
// calls or resumes (threads the scripts create inherit it), records the running stack every
// `intervalMs` milliseconds as an instant of category "sample" named after the innermost
// "module:line", with every level (innermost first) in args "stack". 0 or less: off; hooks still
// in place take themselves off at their next call.
void SetLuaSampling(double intervalMs) noexcept;
double luaSampling() noexcept;

namespace detail {
// Puts the sampling hook on L when sampling is on and L has no hook of another kind.
void HookForSampling(lua_State* L) noexcept;
}  // namespace detail

}  // namespace qor::luart
