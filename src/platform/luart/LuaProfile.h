// Named profiling samples of the Lua runtime: a ProfileSample scope counts one call and its
// time under its name while the current runtime profiles; otherwise it costs one test of a flag.
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    static bool on() noexcept { return active_ != nullptr; }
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
        if (Profiler::active_) [[unlikely]] {
            name_ = name;
            start_ = std::chrono::steady_clock::now();
            profiler_ = Profiler::active_;
        }
    }
    ~ProfileSample() {
        if (profiler_) [[unlikely]] End();
    }
    ProfileSample(const ProfileSample&) = delete;
    ProfileSample& operator=(const ProfileSample&) = delete;

private:
    void End() noexcept;
    Profiler* profiler_ = nullptr;  // recording profiler at the start; null: not sampling
    std::string_view name_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace qor::luart
