// Installs an allocator of the test's own in front of a Lua state's (lua_getallocf /
// lua_setallocf) and puts the original back when it goes; the hook passes requests on through
// Inner. The base of the tests' fault and guard allocators.
#pragma once

#include <cstddef>

#include <lua.hpp>

namespace qor::test {

class AllocatorHook {
public:
    AllocatorHook(const AllocatorHook&) = delete;
    AllocatorHook& operator=(const AllocatorHook&) = delete;

protected:
    AllocatorHook(lua_State* L, lua_Alloc hook) : L_(L) {
        inner_ = lua_getallocf(L, &innerUd_);
        lua_setallocf(L, hook, this);
    }
    ~AllocatorHook() { lua_setallocf(L_, inner_, innerUd_); }

    // The original allocator.
    void* Inner(void* ptr, std::size_t osize, std::size_t nsize) { return inner_(innerUd_, ptr, osize, nsize); }

private:
    lua_State* L_;
    lua_Alloc inner_ = nullptr;
    void* innerUd_ = nullptr;
};

}  // namespace qor::test
