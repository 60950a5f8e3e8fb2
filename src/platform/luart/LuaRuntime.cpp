// The runtime service object: state creation and disposal, the loader searcher, Initialise,
// Start, error records and the proxy scene object.
#include "platform/luart/LuaRuntime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/engine/core/Log.h"
#include "platform/engine/core/Trace.h"
#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaRuntime_private.h"
#include "platform/luart/LuaStack.h"

namespace qor::luart {

using engine::Log;

namespace {

// Lives on the proxy object: steps the timers once per frame on the engine's game time.
class ProxyDriver final : public engine::Component {
public:
    explicit ProxyDriver(LuaRuntime* runtime) : runtime_(runtime) {}
    void Detach() noexcept { runtime_ = nullptr; }
    void OnFrame() override {
        if (!runtime_) return;
        detail::ReleaseQueuedRefs(*runtime_, runtime_->state());
        {
            engine::trace::Span span("frame", "Timers");
            detail::RuntimeState::Timers(*runtime_).Step(object().engine().time().gameSeconds);
        }
        if (engine::trace::on() || manualGc_) [[unlikely]] StepCollector();
    }

private:
    // While a trace runs, the collector's incremental work is done here, once a frame, so that
    // it shows as a span of its own: the automatic collector is stopped and each frame pays the
    // debt of what the frame allocated; after a finished cycle it rests until the heap has
    // doubled, as the automatic one does by default. When the trace ends the collector restarts.
    void StepCollector() {
        lua_State* L = runtime_->state();
        if (!L) return;
        if (!engine::trace::on()) {
            lua_gc(L, LUA_GCRESTART, 0);
            manualGc_ = false;
            return;
        }
        const int kb = lua_gc(L, LUA_GCCOUNT, 0);
        if (!manualGc_) {
            lua_gc(L, LUA_GCSTOP, 0);
            manualGc_ = true;
            lastKb_ = kb;
            return;
        }
        if (kb < restUntilKb_ || kb <= lastKb_) {
            lastKb_ = std::min(lastKb_, kb);
            return;
        }
        restUntilKb_ = 0;
        engine::trace::Span span("gc", "GC step");
        // Protected: a finaliser that raises, or memory running out, fails the step only.
        bool cycleDone = false;
        const int debt = kb - lastKb_;
        if (!RoomForCall(L, 2)) return;
        if (Protected(L, 0, [&](lua_State* S) { cycleDone = lua_gc(S, LUA_GCSTEP, debt) != 0; }) != LUA_OK) {
            ReportUncaught(L);
            lua_pop(L, 1);
        }
        if (cycleDone) restUntilKb_ = 2 * lua_gc(L, LUA_GCCOUNT, 0);
        lastKb_ = lua_gc(L, LUA_GCCOUNT, 0);
    }

    LuaRuntime* runtime_;  // null once the runtime is disposed (the object goes at the frame's end)
    bool manualGc_ = false;  // the collector is stopped and stepped here (a trace runs)
    int lastKb_ = 0;         // heap size after the last step, KB
    int restUntilKb_ = 0;    // after a finished cycle: no step until the heap reaches this; 0: none
};

int Panic(lua_State* L) {
    CatchNative([L] { Log::Exception("unprotected Lua error: {}", detail::SafeText(L, -1)); });
    return 0;  // Lua aborts
}

// os.exit([code [, close]]) of the scripts. The C library's exit would end the process under
// the host: no destroy, no destruction calls, the log file's last lines lost. This asks the
// engine to quit at the end of the frame instead, with the code as plain Lua reads it (true or
// none: success, false: failure, a number: itself), and returns to the script. `close` is not
// needed: the quit closes the state.
int ExitThroughEngine(lua_State* L) {
    int code = EXIT_SUCCESS;
    if (lua_isboolean(L, 1))
        code = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
    else
        code = static_cast<int>(luaL_optinteger(L, 1, EXIT_SUCCESS));
    engine::Engine* e = engine::Engine::Current();
    if (!e) return luaL_error(L, "os.exit: no engine runs the game, so there is nothing to quit");
    CatchNative([code] { Log::Info("os.exit({}): the game quits at the end of the frame", code); });
    e->RequestQuit(code);
    return 0;
}

// Runs one registration function in protected mode; argument 1: the function, as light userdata.
// A native exception becomes a Lua error with its text; a Lua error that the function raises
// unwinds to the protected call around the registration.
int RunRegistration(lua_State* L) {
    auto fn = reinterpret_cast<LuaRuntime::RegisterFunction>(lua_touserdata(L, 1));
    lua_settop(L, 0);  // the function finds an empty stack
    return RaiseNative(L, [L, fn] {
        fn(L);
        return 0;
    });
}

// The libraries that Initialise opens (argument 1: a LibrariesToOpen, as light userdata).
struct LibrariesToOpen {
    const detail::RuntimeState* rs;
    unsigned flags;
};
int OpenLibraries(lua_State* L) {
    const auto* libs = static_cast<const LibrariesToOpen*>(lua_touserdata(L, 1));
    if (libs->flags & LuaRuntime::kOpenExtensionLibraries) {
        for (const auto& [name, open] : libs->rs->extensionLibs) {
            luaL_requiref(L, name.c_str(), open, 1);
            lua_pop(L, 1);
        }
    }
    if (libs->flags & LuaRuntime::kOpenNamedLibraries) {
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "preload");
        for (const auto& [name, open] : libs->rs->namedLibs) {
            lua_pushcfunction(L, open);
            lua_setfield(L, -2, name.c_str());
        }
        lua_pop(L, 2);
    }
    return 0;
}

}  // namespace

void* LuaRuntime::Allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) noexcept {
    auto& budget = *static_cast<MemoryBudget*>(ud);
    const std::size_t old = ptr ? osize : 0;  // without a block, osize is a type tag
    if (nsize == 0) {
        std::free(ptr);
        budget.inUse -= old;
        return nullptr;
    }
    // Growth past the limit is refused (all growth, once a lowered limit is below the bytes in
    // use); written so that no subtraction wraps.
    if (nsize > old && (budget.inUse > budget.limit || nsize - old > budget.limit - budget.inUse)) {
        return nullptr;
    }
    void* block = std::realloc(ptr, nsize);
    if (block) budget.inUse = budget.inUse - old + nsize;
    return block;
}

LuaRuntime::LuaRuntime() {
    if (current_) throw std::logic_error("a Lua runtime exists already");
    L_ = lua_newstate(&LuaRuntime::Allocate, &memory_);
    if (!L_) throw std::bad_alloc();
    LuaRuntime* self = this;
    std::memcpy(lua_getextraspace(L_), &self, sizeof self);
    lua_atpanic(L_, &Panic);
    mainThread_ = std::this_thread::get_id();
    life_ = std::make_shared<detail::StateLife>();
    life_->L = L_;
    life_->mainThread = mainThread_;
    internals_ = std::make_unique<detail::RuntimeState>();
    internals_->runtime = this;
    try {
        Build();
    } catch (...) {
        Dispose();  // a half-built runtime leaves nothing behind
        throw;
    }
}

void LuaRuntime::Build() {
    {
        QOR_LUA_STACK_CHECK(L_, 0);
        // The head of luaL_ref's free list, never nil: with it every free slot holds the next
        // one's index (0 at the end), so no key of the registry ever vanishes in a rehash and
        // luaL_unref only overwrites existing keys. Releasing a reference then never allocates,
        // and so never raises: it runs in destructors, also while an error unwinds.
        lua_pushinteger(L_, 0);
        lua_rawseti(L_, LUA_REGISTRYINDEX, 0);
        luaL_openlibs(L_);
        lua_getglobal(L_, "os");
        lua_pushcfunction(L_, &ExitThroughEngine);
        lua_setfield(L_, -2, "exit");
        lua_pop(L_, 1);
        lua_newtable(L_);  // the object cache: weak values
        lua_createtable(L_, 0, 1);
        lua_pushliteral(L_, "v");
        lua_setfield(L_, -2, "__mode");
        lua_setmetatable(L_, -2);
        internals_->cacheRef = luaL_ref(L_, LUA_REGISTRYINDEX);
        detail::NewObjectMetatable(L_, "object");
        internals_->bareMetaRef = luaL_ref(L_, LUA_REGISTRYINDEX);
        detail::InstallSearcher(L_);
        detail::RegisterTimerApi(L_);
    }
    current_ = this;

    if (engine::Engine* e = engine::Engine::Current()) {
        timers_.SetClock([] {
            engine::Engine* now = engine::Engine::Current();
            return now ? now->time().gameSeconds : 0.0;
        });
        engine::SceneObject& proxy = e->CreateObject(std::string(kProxyObjectName));
        e->KeepAcrossLoads(proxy);
        proxy.Add<ProxyDriver>(this);
        proxy_ = engine::Ref<engine::SceneObject>(proxy);
    }
}

LuaRuntime::~LuaRuntime() { Dispose(); }

LuaRuntime* LuaRuntime::Current() noexcept { return current_; }

LuaRuntime* LuaRuntime::From(lua_State* L) noexcept {
    if (!L) return nullptr;
    LuaRuntime* rt = nullptr;
    std::memcpy(&rt, lua_getextraspace(L), sizeof rt);
    return rt;
}

void LuaRuntime::Dispose() {
    if (!L_) return;
    timers_.Reset();
    // Every reference is inert from here on, also those finalisers drop; slots queued by other
    // threads go with the registry.
    life_.reset();
    lua_State* L = L_;
    L_ = nullptr;
    lua_close(L);
    if (current_ == this) current_ = nullptr;
    profiler_.Stop();
    timers_.SetClock(nullptr);
    if (engine::SceneObject* proxy = proxy_.get()) {
        if (auto* driver = proxy->Get<ProxyDriver>()) driver->Detach();
        proxy->Destroy();
    }
    proxy_ = nullptr;
}

engine::SceneObject* LuaRuntime::proxyObject() const noexcept { return proxy_.get(); }

void LuaRuntime::SetLoader(Loader loader) { loader_ = std::move(loader); }

void LuaRuntime::AddBindList(std::string name, int order, std::vector<RegisterFunction> functions) {
    internals_->bindLists.push_back({std::move(name), order, std::move(functions)});
}

void LuaRuntime::AddExtensionLibrary(std::string name, lua_CFunction open) {
    internals_->extensionLibs.emplace_back(std::move(name), open);
}

void LuaRuntime::AddNamedLibrary(std::string name, lua_CFunction open) {
    internals_->namedLibs.emplace_back(std::move(name), open);
}

void LuaRuntime::Initialise(ProgressCallback progress, CompleteCallback complete, unsigned flags) {
    if (!L_) throw std::logic_error("Initialise on a disposed Lua runtime");
    if (initialised_) throw std::logic_error("the Lua runtime is initialised already");
    initialised_ = true;
    {
        // The libraries, inside a protected call: memory running out here is logged, not Lua's panic.
        QOR_LUA_STACK_CHECK(L_, 0);
        LibrariesToOpen libs{internals_.get(), flags};
        lua_pushcfunction(L_, &OpenLibraries);
        lua_pushlightuserdata(L_, &libs);
        if (lua_pcall(L_, 1, 0, 0) != LUA_OK) {
            Log::Error("opening the libraries failed: {}", detail::SafeText(L_, -1));
            lua_pop(L_, 1);
        }
    }

    auto lists = internals_->bindLists;
    std::stable_sort(lists.begin(), lists.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    // Registration makes tables and closures that all stay: the collector would only mark them
    // again and again as the heap grows. It rests until the last list is done (an allocation
    // that fails still collects first).
    const bool collecting = lua_gc(L_, LUA_GCISRUNNING, 0) != 0;
    if (collecting) lua_gc(L_, LUA_GCSTOP, 0);
    std::size_t total = 0;
    for (const auto& list : lists) total += list.functions.size();
    std::size_t done = 0;
    for (const auto& list : lists) {
        for (std::size_t i = 0; i < list.functions.size(); ++i) {
            QOR_LUA_STACK_CHECK(L_, 0);
            // The function goes as an argument: neither push allocates, so nothing raises
            // outside the protected call.
            lua_pushcfunction(L_, &RunRegistration);
            lua_pushlightuserdata(L_, reinterpret_cast<void*>(list.functions[i]));
            if (lua_pcall(L_, 1, 0, 0) != LUA_OK) {
                Log::Error("registration {} of {} failed: {}", i + 1, list.name, detail::SafeText(L_, -1));
                lua_pop(L_, 1);
            }
            ++done;
            if (progress) progress(done, total);
        }
    }
    if (collecting) lua_gc(L_, LUA_GCRESTART, 0);
    if (complete) complete();
}

LuaRef LuaRuntime::Start(const std::string& scriptName) {
    if (!L_) throw std::logic_error("Start on a disposed Lua runtime");
    QOR_LUA_STACK_CHECK(L_, 0);
    std::string chunkName = scriptName;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string failure;
    try {
        if (loader_) bytes = loader_(scriptName, chunkName);
        if (!bytes) failure = "cannot find script '" + scriptName + "'";
    } catch (const std::exception& e) {
        failure = "loading script '" + scriptName + "' failed: " + e.what();
    }
    if (failure.empty()) {
        const std::string chunk = "@" + chunkName;
        if (luaL_loadbufferx(L_, reinterpret_cast<const char*>(bytes->data()), bytes->size(),
                             chunk.c_str(), "bt") != LUA_OK) {
            failure = detail::SafeText(L_, -1);
            lua_pop(L_, 1);
        }
    }
    if (!failure.empty()) {
        Log::Error("{}", failure);
        RecordError(failure, "");
        throw LuaError(failure);
    }
    if (!PCall(L_, 0, 1)) {
        lua_pop(L_, 1);
        throw LuaError(lastError_.empty() ? internals_->lastMessage : lastError_);
    }
    // The result's registry slot allocates, and Start runs outside any protected call: taken
    // inside one, so that a raise fails Start like its other failures.
    LuaRef result;
    if (Protected(L_, 1, [&](lua_State* S) { result = LuaRef::FromStack(S, 1); }) != LUA_OK) {
        failure = detail::SafeText(L_, -1);
        lua_pop(L_, 1);
        Log::Error("{}", failure);
        RecordError(failure, "");
        throw LuaError(failure);
    }
    return result;
}

void LuaRuntime::RecordError(const std::string& message, const std::string& dump) {
    noError_ = false;
    internals_->lastMessage = message;
    lastError_ = dump.empty() ? message : message + "\n" + dump;
    if (!errorListener_) return;
    // Reached from the error handler, which Lua calls: nothing native may escape.
    try {
        errorListener_(dump.empty() ? message : dump);
    } catch (const std::exception& e) {
        CatchNative([&] { Log::Exception("Lua error listener failed: {}", e.what()); });
    } catch (...) {
        if (IsLuaError()) throw;
        CatchNative([] { Log::Exception("Lua error listener failed: unknown exception"); });
    }
}

void LuaRuntime::ResetTimers() {
    if (current_) current_->timers_.Reset();
}

void LuaRuntime::SetProfiling(bool on) noexcept {
    if (on && L_) profiler_.Start(); else profiler_.Stop();
}

// --- Loader searcher ---

namespace detail {

namespace {

// 0: the chunk and its name are pushed; 1: not found (the searcher's message is pushed);
// 2: it does not load (the error text is pushed). A native exception other than the loader's
// std::exception escapes (SearchLoader turns it into a Lua error).
int LoadForRequire(lua_State* L, const char* name) {
    LuaRuntime* rt = LuaRuntime::From(L);
    std::string chunkName = name;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string failure;
    try {
        if (rt && rt->loader()) bytes = rt->loader()(name, chunkName);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        lua_pushlstring(L, failure.data(), failure.size());
        return 2;
    }
    if (!bytes) {
        lua_pushfstring(L, "\n\tno script '%s' from the loader", name);
        return 1;
    }
    const std::string chunk = "@" + chunkName;
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(bytes->data()), bytes->size(),
                         chunk.c_str(), "bt") != LUA_OK)
        return 2;
    lua_pushlstring(L, chunkName.data(), chunkName.size());
    return 0;
}

// Raises the refusal of a module name holding a NUL byte ("a\0b" would be "a" to Lua's own
// require and to the loader), showing the name whole; otherwise gives the name.
const char* CheckModuleName(lua_State* L) {
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    if (std::strlen(name) != length) {
        const std::string text = engine::NulRefusal("require", "module name", std::string_view(name, length));
        lua_pushlstring(L, text.data(), text.size());
        lua_error(L);
    }
    return name;
}

// The scripts' require: Lua's own (upvalue 1), after the module name is checked.
int RequireChecked(lua_State* L) {
    CheckModuleName(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int SearchLoader(lua_State* L) {
    const char* name = CheckModuleName(L);
    switch (RaiseNative(L, [L, name] { return LoadForRequire(L, name); })) {
        case 0: return 2;
        case 1: return 1;
        default:
            return luaL_error(L, "error loading module '%s' from the loader:\n\t%s", name,
                              lua_tostring(L, -1));
    }
}

}  // namespace

void InstallSearcher(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 0);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "searchers");
    // Keep package.preload's searcher first; the file searchers go.
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, -1));
    for (lua_Integer i = n; i >= 2; --i) {
        lua_pushnil(L);
        lua_rawseti(L, -2, i);
    }
    lua_pushcfunction(L, &SearchLoader);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
    lua_getglobal(L, "require");
    lua_pushcclosure(L, &RequireChecked, 1);
    lua_setglobal(L, "require");
}

void ReleaseRef(StateLife& life, int ref) noexcept {
    if (ref < 0) return;  // LUA_NOREF, LUA_REFNIL: no slot
    if (std::this_thread::get_id() == life.mainThread) {
        luaL_unref(life.L, LUA_REGISTRYINDEX, ref);
        return;
    }
    try {
        std::lock_guard lock(life.queueLock);
        life.queued.push_back(ref);
        life.anyQueued.store(true, std::memory_order_release);
    } catch (const std::exception&) {
        // no memory for the queue: the slot stays taken until the state closes
    }
}

void ReleaseQueuedRefs(LuaRuntime& rt, lua_State* L) {
    const std::shared_ptr<StateLife>& life = RuntimeState::Life(rt);
    if (!life || !life->anyQueued.load(std::memory_order_acquire)) return;
    std::vector<int> refs;
    {
        std::lock_guard lock(life->queueLock);
        refs.swap(life->queued);
        life->anyQueued.store(false, std::memory_order_relaxed);
    }
    for (int ref : refs) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

RuntimeState& StateOf(lua_State* L) {
    LuaRuntime* rt = LuaRuntime::From(L);
    if (!rt) throw std::logic_error("this Lua state belongs to no runtime");
    return rt->internals();
}

}  // namespace detail

}  // namespace qor::luart
