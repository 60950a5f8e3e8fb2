// Housekeeping and diagnostics the scripts call (CsUtil), and a one-instance holder (Singleton).
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qor {

class CsUtil {
public:
    CsUtil() = default;  // the scripts may make one; it carries nothing

    static inline std::string running_st;  // the scripts' latest running-status text; read by nobody

    // A full, synchronous release of native memory that nothing references any more: a full
    // collection of the Lua state (when one exists; the native objects that only unreferenced
    // Lua values kept go with them), then every releaser the host added (the pack readers that
    // only the cache still holds), then the C library's free heap back to the system.
    static void DoCSGC();
    static void SetRunningStText(const std::string& txt) { running_st = txt; }
    // The branch of the working folder's checkout: runs `git rev-parse --abbrev-ref HEAD`
    // directly (no shell), the last line of its output wins; anything on its error stream is
    // logged and gives "取不到，请检查git在不在环境变量里"; a tool that cannot be started is
    // logged and gives "". Waits up to 300000 ms for the exit, then as long again for each
    // stream's end; after a wait that runs out the tool is killed.
    static std::string GetBranch();

    // What GetBranch does, with the tool and the waits given (tests).
    static std::string GetBranch(const std::string& tool, std::chrono::milliseconds wait);

    // Releasers DoCSGC calls in the order added; the host adds its caches' trims when it starts.
    static void AddReleaser(std::function<void()> releaser) { releasers_.push_back(std::move(releaser)); }
    static void ClearReleasers() noexcept { releasers_.clear(); }

    static constexpr std::chrono::milliseconds kWait{300000};
    static constexpr const char* kNoBranch = "取不到，请检查git在不在环境变量里";

private:
    static inline std::vector<std::function<void()>> releasers_;
};

// The one instance of T, made on first use (not guarded against a concurrent first use).
template <class T>
class Singleton {
public:
    static T& Instance() {
        if (!_instance) _instance = new T();
        return *_instance;
    }

protected:
    Singleton() = default;

private:
    static inline T* _instance = nullptr;  // lives as long as the process
};

}  // namespace qor
