// Internals of the Lua runtime layer shared by its sources: the "state alive" token, registry
// slots, the runtime's type table and lists, and the layout of the metatables it builds.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "platform/luart/LuaObject.h"
#include "platform/luart/LuaRuntime.h"

namespace qor::luart::detail {

// Alive exactly as long as the state: references hold it weakly.
struct StateLife {
    lua_State* L = nullptr;      // the main state
    std::thread::id mainThread;  // the one thread that may touch L
    // Registry slots whose last reference went on another thread: queued here under the lock,
    // released by the main thread (ReleaseQueuedRefs).
    std::mutex queueLock;
    std::vector<int> queued;
    std::atomic<bool> anyQueued{false};  // a cheap look before taking the lock
};

// Frees registry slot `ref` of the state: at once on the main thread (luaL_unref, which never
// allocates there: see LuaRuntime::Build), else queued for the main thread. Never throws.
void ReleaseRef(StateLife& life, int ref) noexcept;
// Frees the slots queued by other threads, through L (a thread of rt's state, on the main
// thread); PCall and every frame do it.
void ReleaseQueuedRefs(LuaRuntime& rt, lua_State* L);

// One registry slot of a reference; copies of the reference share it.
struct RefSlot {
    std::weak_ptr<StateLife> life;  // expired: the state is gone, the slot with it
    int ref = LUA_NOREF;            // registry index; LUA_REFNIL for nil
    RefSlot(std::weak_ptr<StateLife> l, int r) : life(std::move(l)), ref(r) {}
    ~RefSlot();
    RefSlot(const RefSlot&) = delete;
    RefSlot& operator=(const RefSlot&) = delete;
    lua_State* state() const noexcept;  // null once the state is gone
};

// Integer keys of the tables the registrar builds (never visible as strings). Instance
// metatables and the bare metatable: Marker, Getters, Setters, Methods, Parent (the ancestor's
// metatable). Class table metatables: Getters, Setters, Parent (the ancestor's class table),
// Constructor, Name.
enum MetaSlot : lua_Integer {
    kMarker = 1,       // light userdata &kBoxMarker: a metatable of this layer's boxes
    kGetters = 2,      // name → getter (checked closure), or false: write-only
    kSetters = 3,      // name → setter (checked closure), or false: read-only
    kMethods = 4,      // name → instance function
    kParent = 5,       // the nearest registered ancestor's metatable / class table
    kConstructor = 6,  // checked constructor; nil: none
    kName = 7,         // class name (class tables)
    kResolved = 8,     // instance metatables, a cache of lookups through the chain: name →
                       // instance function, or a getter's in-place accessor (absent until used)
    kResolvedSetters = 9,  // the same for setters: name → in-place accessor
};
extern const char kBoxMarker;

struct RuntimeState {
    LuaRuntime* runtime = nullptr;
    std::unordered_map<TypeKey, std::unique_ptr<TypeRecord>> types;  // records by native type
    int cacheRef = LUA_NOREF;     // registry: weak-valued table, object identity → its box
    int bareMetaRef = LUA_NOREF;  // registry: metatable of boxes whose type has no members
    std::uint64_t handlerRuns = 0;  // error handler calls (tells errors that bypassed it)
    std::uint64_t raisedFailures = 0;  // wrapper failures logged (a patch tells whether its error was)
    std::string lastRaisedText;        // the last one's text
    bool loggingRaised = false;        // a wrapper failure's log line is being written now
    std::string lastMessage;      // message of the last error the handler reported
    const char* accessorName = nullptr;  // name of the field accessor __index / __newindex
                                         // runs in place (argument errors name it); null: none

    struct BindList {
        std::string name;
        int order;
        std::vector<LuaRuntime::RegisterFunction> functions;
    };
    std::vector<BindList> bindLists;  // in adding order; Initialise sorts a copy (stable)
    std::vector<std::pair<std::string, lua_CFunction>> extensionLibs;
    std::vector<std::pair<std::string, lua_CFunction>> namedLibs;

    static const std::shared_ptr<StateLife>& Life(LuaRuntime& rt) { return rt.life_; }
    static LuaTimers& Timers(LuaRuntime& rt) { return rt.timers_; }
};

// The runtime of L; throws std::logic_error when there is none.
RuntimeState& StateOf(lua_State* L);

// A text for any value that raises nothing (no metamethods): strings and numbers as they are,
// nil/booleans by name, others as "<type>: <address>".
std::string SafeText(lua_State* L, int idx);

// Builds a fresh object metatable (the layout above) named `name`; pushes it.
void NewObjectMetatable(lua_State* L, std::string_view name);
// Drops the member lookup caches of all instance metatables (members were added).
void DropResolvedCaches(lua_State* L);
// The name of the field accessor that the function at idx (the running one) runs in place, or
// null when it is no object __index / __newindex doing so.
const char* InPlaceAccessorName(lua_State* L, int idx) noexcept;

// The checking closure (upvalue 1 the wrapper, 2 its name).
int CheckedCall(lua_State* L);
// What the checking closure makes of a wrapper's n results at the top: raises the text of
// `false, text`; otherwise gives the count without the leading true.
int CheckedResults(lua_State* L, int n);
// The wrapper inside the checking closure at idx, for running it in place, and its name (owned
// by the closure); null when the value is no checking closure.
lua_CFunction CheckedWrapper(lua_State* L, int idx, const char** name) noexcept;

// Installs the loader searcher into package.searchers (L: the main state).
void InstallSearcher(lua_State* L);
// Registers the scripts' LuaTimer table.
void RegisterTimerApi(lua_State* L);

}  // namespace qor::luart::detail
