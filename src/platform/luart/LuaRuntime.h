// The Lua runtime service object: creates the main Lua state, makes it reachable process-wide
// (one runtime at a time), serves scripts from its loader (to `require` and to Start), runs the
// registration lists, starts the entry script, keeps the state's no-error flag and last-error
// text, owns the scripts' timers and the proxy scene object that exists while the state is
// alive, and disposes it all. Main thread only.
//
// Errors and C++ frames: the layer links Lua's C++ build, where a Lua error (lua_error, out of
// memory, an erroring __gc run by any allocation) is a C++ exception that unwinds native frames
// up to the protected call (lua_pcall, lua_resume). So between a Lua entry point (a function Lua
// calls) and its protected call: no `catch (...)` that does not rethrow (catch std::exception
// and the layer's own types), and no `noexcept`. The reverse holds too: a function that Lua
// calls never lets a native exception out into Lua's C frames; it turns it into a Lua error.
//
//   auto rt = std::make_unique<LuaRuntime>();
//   rt->SetLoader(ScriptsLoader::LoadScript);
//   rt->AddBindList("BindCustom", 3, {&Lua_GoUtil::reg, ...});
//   rt->Initialise(nullptr, [&] { auto entry = rt->Start("Lua/Entry/lua_entry").AsTable(); }, 1);
//   ...
//   rt->Dispose();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "platform/engine/scene/Ref.h"
#include "platform/luart/LuaProfile.h"
#include "platform/luart/LuaRef.h"
#include "platform/luart/LuaTimers.h"

namespace qor::engine {
class SceneObject;
}

namespace qor::luart {

namespace detail {
struct RuntimeState;  // types, caches and lists of the runtime (LuaRuntime_private.h)
}

class LuaRuntime {
public:
    // Script bytes for a name the state asks for (a module name of `require`, or Start's
    // name), or none when there is no such script. `absoluteFn` comes in as the name; what it
    // holds afterwards names the chunk (in messages and tracebacks).
    using Loader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& fn,
                                                                         std::string& absoluteFn)>;
    using RegisterFunction = void (*)(lua_State* L);  // registers one class or enumeration
    using ProgressCallback = std::function<void(std::size_t done, std::size_t total)>;
    using CompleteCallback = std::function<void()>;
    // Told the stack dump of each reported script error (the error overlay listens).
    using ErrorListener = std::function<void(const std::string& dump)>;

    // Initialise flags.
    static constexpr unsigned kOpenExtensionLibraries = 1;  // open AddExtensionLibrary's
    static constexpr unsigned kOpenNamedLibraries = 2;      // install AddNamedLibrary's into package.preload

    // Name of the proxy scene object (kept across scene loads) that exists while a state is
    // alive; a reload waits until it can no longer be found.
    static constexpr std::string_view kProxyObjectName = "LuaRuntimeProxy";

    // Creates the main state with Lua's standard libraries (os.exit asks the current engine
    // to quit with its code, and returns), the loader searcher and the scripts' LuaTimer
    // table, and becomes Current(). With an engine, also creates the proxy object. Throws
    // std::logic_error while another runtime exists.
    LuaRuntime();
    ~LuaRuntime();  // disposes
    LuaRuntime(const LuaRuntime&) = delete;
    LuaRuntime& operator=(const LuaRuntime&) = delete;

    // The runtime whose state is alive, or null.
    static LuaRuntime* Current() noexcept;
    // The runtime that owns L (any thread of its state), or null.
    static LuaRuntime* From(lua_State* L) noexcept;

    // The main state; null after Dispose.
    lua_State* state() const noexcept { return L_; }
    bool disposed() const noexcept { return L_ == nullptr; }

    // Closes the state: every LuaRef, callback and thread becomes inert first (nothing is
    // called from here on), pending timers are dropped, the state is closed (finalisers run),
    // Current() is cleared, profiling stops and the proxy object is destroyed (end of frame).
    // Again: no-op. Not from inside a call into this state.
    void Dispose();

    // --- Scripts ---
    // The loader for `require` (searched after package.preload; the file-system searchers are
    // removed, so scripts come only from here) and for Start. Until set, no script is found.
    void SetLoader(Loader loader);
    const Loader& loader() const noexcept { return loader_; }
    // Loads `scriptName` through the loader as a chunk named after it, runs it through PCall
    // and gives its first result (a reference to nil when it returns nothing). Throws LuaError
    // with the full text when the script is missing, does not compile or fails; each of these
    // is reported like a script error (log, listener, no-error flag, last-error text).
    LuaRef Start(const std::string& scriptName);

    // --- Registration ---
    // Adds a registration list; Initialise runs the lists in ascending order (equal orders: in
    // adding order), each list's functions in its order.
    void AddBindList(std::string name, int order, std::vector<RegisterFunction> functions);
    // Libraries opened by Initialise on request (flags): an extension library is required
    // into a global of its name; a named library goes into package.preload under its name.
    void AddExtensionLibrary(std::string name, lua_CFunction open);
    void AddNamedLibrary(std::string name, lua_CFunction open);
    // Opens the requested libraries, runs every registration function once (a failing one is
    // logged at error level and the rest still run), calling progress(done, total) after each,
    // then calls complete. Runs to the end before returning. A second call throws std::logic_error.
    void Initialise(ProgressCallback progress, CompleteCallback complete, unsigned flags);
    bool initialised() const noexcept { return initialised_; }

    // --- Errors ---
    // Set at creation; cleared by every script error reported through the error handler.
    bool noError() const noexcept { return noError_; }
    void SetNoError(bool on) noexcept { noError_ = on; }
    // "message\nstack dump" of the last reported script error; empty at creation. The error
    // overlay empties it once it has shown it.
    const std::string& lastError() const noexcept { return lastError_; }
    void SetLastError(std::string text) { lastError_ = std::move(text); }
    void SetErrorListener(ErrorListener listener) { errorListener_ = std::move(listener); }
    // Reports a script error as the error handler does after its two log lines: tells the
    // listener `dump`, clears the no-error flag and keeps "message\ndump" as the last error.
    void RecordError(const std::string& message, const std::string& dump);

    // --- Services ---
    LuaTimers& timers() noexcept { return timers_; }
    // Drops the current runtime's pending timers (the reload's re-initialisation of the timer
    // service); without a runtime: nothing to drop.
    static void ResetTimers();
    // The proxy object, or null (no engine at creation, disposed, or already gone).
    engine::SceneObject* proxyObject() const noexcept;

    // Profiling samples (ProfileSample, and every checked function under its name); off at
    // creation, stopped by Dispose.
    void SetProfiling(bool on) noexcept;
    bool profiling() const noexcept { return profiler_.recording(); }
    std::vector<ProfileEntry> ProfileReport() const { return profiler_.Report(); }
    void ClearProfile() { profiler_.Clear(); }

    // --- Memory ---
    // The state's allocator keeps count of the bytes its blocks hold and refuses a request that
    // would take them past the limit (Lua then raises its memory error), so that a runaway
    // script fails with an error instead of taking the device's memory. Shrinking is never
    // refused. The limit may be set below the bytes in use: only growth is refused.
    static constexpr std::size_t kDefaultMemoryLimit = std::size_t{1} << 30;  // 1 GiB
    void SetMemoryLimit(std::size_t bytes) noexcept { memory_.limit = bytes; }
    std::size_t memoryLimit() const noexcept { return memory_.limit; }
    std::size_t memoryInUse() const noexcept { return memory_.inUse; }

    // Internal state shared by the layer's sources.
    detail::RuntimeState& internals() noexcept { return *internals_; }
    std::thread::id mainThread() const noexcept { return mainThread_; }
    // Expires when the state is disposed: native code that keeps a Lua value past the call that
    // gave it (a callback into a function) holds this to tell whether the state is still there.
    std::weak_ptr<const void> StateAlive() const noexcept { return life_; }

private:
    void Build();  // the state's contents, Current(), the proxy object

    struct MemoryBudget {
        std::size_t limit = kDefaultMemoryLimit;
        std::size_t inUse = 0;
    };
    static void* Allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) noexcept;

    static inline LuaRuntime* current_ = nullptr;  // the one runtime with a live state

    MemoryBudget memory_;                            // the allocator's count; outlives the state
    lua_State* L_ = nullptr;                         // main state; null once disposed
    std::shared_ptr<detail::StateLife> life_;        // "state alive" token; references hold it weakly
    std::unique_ptr<detail::RuntimeState> internals_;
    Loader loader_;                                  // empty: no script is found
    ErrorListener errorListener_;                    // empty: nobody listens
    bool noError_ = true;
    std::string lastError_;
    bool initialised_ = false;
    LuaTimers timers_;
    Profiler profiler_;
    engine::Ref<engine::SceneObject> proxy_;         // empty without an engine
    std::thread::id mainThread_;                     // thread that created the runtime

    friend struct detail::RuntimeState;
    friend int ErrorHandler(lua_State* L);
};

}  // namespace qor::luart
