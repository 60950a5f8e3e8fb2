// Faults that Lua raises by itself, for the tests: an allocation that the state's allocator
// refuses, and a finaliser that raises from whatever allocation runs its collection step. Each
// is armed at a position k (the k-th allocation, the k-th collection cycle), so a test can sweep
// k over every point of a call until the call no longer reaches the fault.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <lua.hpp>

#include "support/AllocatorHook.h"

namespace qor::test {

// Wraps the state's allocator (lua_getallocf / lua_setallocf). Armed at k, it refuses the k-th
// growing allocation from then on and the retry that Lua makes after its emergency collection,
// so exactly one allocation fails for good; every other request passes to the real allocator.
// As a limit, it refuses every growing allocation from the k-th on, until disarmed.
class RefusingAllocator : public AllocatorHook {
public:
    static constexpr const char* kMessage = "not enough memory";
    enum class Mode { Once, Limit };

    explicit RefusingAllocator(lua_State* L) : AllocatorHook(L, &Alloc) {}

    void Arm(long k, Mode mode = Mode::Once) {
        countdown_ = k;
        refusals_ = 0;
        limit_ = mode == Mode::Limit;
    }
    // Stops; whether an allocation was refused since Arm.
    bool Disarm() {
        countdown_ = 0;
        const bool fired = refusals_ > 0;
        refusals_ = 0;
        return fired;
    }

private:
    static void* Alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        auto* self = static_cast<RefusingAllocator*>(static_cast<AllocatorHook*>(ud));
        // Lua counts on shrinking and freeing never failing; with ptr null, osize is a type tag.
        const bool grows = nsize > 0 && (ptr == nullptr || nsize > osize);
        if (grows) {
            if (self->refusals_ > 0 && (self->limit_ || self->refusals_ < 2)) {  // the retry, or the limit
                ++self->refusals_;
                return nullptr;
            }
            if (self->countdown_ > 0 && --self->countdown_ == 0) {
                self->refusals_ = 1;
                return nullptr;
            }
        }
        return self->Inner(ptr, osize, nsize);
    }

    long countdown_ = 0;  // growing allocations until the refused one; 0: not armed
    int refusals_ = 0;    // 1: the armed one refused, 2: its retry too (then all pass again)
    bool limit_ = false;  // refuse everything from the armed one on
};

// A finaliser that raises "gc boom" in the k-th collection cycle after Arm. While armed the
// collector runs a whole cycle (finalisers included) at every allocation that checks it, so
// k walks through those points one by one; the finalised object makes its successor, so one
// finaliser is due in every cycle. Installed for the tester's lifetime.
class ErroringFinaliser {
public:
    static constexpr const char* kMessage = "error in __gc metamethod (gc boom)";

    explicit ErroringFinaliser(lua_State* L) : L_(L) {
        luaL_loadstring(L, R"(
            local tick, control = ...
            local mt = {}
            mt.__gc = function()
                if control.off then return end
                setmetatable({}, mt)
                if tick() then error("gc boom", 0) end
            end
            setmetatable({}, mt)
        )");
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, &Tick, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        control_ = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_call(L, 2, 0);
    }
    // Ends the chain: the finaliser due next does nothing.
    ~ErroringFinaliser() {
        Disarm();
        lua_rawgeti(L_, LUA_REGISTRYINDEX, control_);
        lua_pushboolean(L_, 1);
        lua_setfield(L_, -2, "off");
        lua_pop(L_, 1);
        luaL_unref(L_, LUA_REGISTRYINDEX, control_);
    }
    ErroringFinaliser(const ErroringFinaliser&) = delete;
    ErroringFinaliser& operator=(const ErroringFinaliser&) = delete;

    void Arm(long k) {
        pause_ = lua_gc(L_, LUA_GCSETPAUSE, 0);  // the next cycle is due at once, always
        stepmul_ = lua_gc(L_, LUA_GCSETSTEPMUL, 1 << 20);  // and runs to its end in one step
        lua_gc(L_, LUA_GCCOLLECT, 0);
        fired_ = false;
        countdown_ = k;
        armed_ = true;
    }
    bool Disarm() {
        if (armed_) {
            countdown_ = 0;
            lua_gc(L_, LUA_GCSETPAUSE, pause_);
            lua_gc(L_, LUA_GCSETSTEPMUL, stepmul_);
            armed_ = false;
        }
        const bool fired = fired_;
        fired_ = false;
        return fired;
    }

private:
    static int Tick(lua_State* L) {
        auto* self = static_cast<ErroringFinaliser*>(lua_touserdata(L, lua_upvalueindex(1)));
        const bool fire = self->countdown_ > 0 && --self->countdown_ == 0;
        if (fire) self->fired_ = true;
        lua_pushboolean(L, fire);
        return 1;
    }

    lua_State* L_;
    int control_ = LUA_NOREF;  // registry: the chain's control table (off = true ends it)
    long countdown_ = 0;  // cycles until the raising one; 0: not armed
    bool fired_ = false;
    bool armed_ = false;
    int pause_ = 200;     // the collector's settings before Arm
    int stepmul_ = 200;
};

// Takes registry slots (luaL_ref) until the next one needs the registry table to grow, and gives
// them, to be released with luaL_unref: from then on a new reference allocates, so a fault can
// reach the code that takes it. Probed with a refused allocation at each new slot.
inline std::vector<int> FillRegistry(lua_State* L) {
    const auto take = [](lua_State* S) -> int {
        lua_pushboolean(S, 1);
        lua_pushinteger(S, luaL_ref(S, LUA_REGISTRYINDEX));
        return 1;
    };
    std::vector<int> held;
    RefusingAllocator probe(L);
    for (bool warm = false;;) {
        lua_pushcfunction(L, take);
        if (warm) probe.Arm(1);  // the first call makes the protected call's own frame
        warm = true;
        const int status = lua_pcall(L, 0, 1, 0);
        const bool fired = probe.Disarm();
        if (status == LUA_OK) held.push_back(static_cast<int>(lua_tointeger(L, -1)));
        lua_pop(L, 1);
        if (status != LUA_OK && fired) return held;
    }
}

inline void ReleaseRegistry(lua_State* L, const std::vector<int>& held) {
    for (int ref : held) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

}  // namespace qor::test
