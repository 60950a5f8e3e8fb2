// Catches writes past the end of a Lua state's memory blocks, which AddressSanitizer cannot see
// inside the Lua library (it is not instrumented). While installed, every block the state
// allocates or resizes gets guard bytes after its end; they are checked when Lua resizes or frees
// the block and by intact(). Blocks made before the guard was installed get theirs when resized,
// and guarded blocks stay valid blocks of the plain allocator once the guard is removed.
#pragma once

#include <cstddef>
#include <cstring>
#include <unordered_map>

#include <lua.hpp>

#include "support/AllocatorHook.h"

namespace qor::test {

class GuardedAlloc : public AllocatorHook {
public:
    explicit GuardedAlloc(lua_State* L) : AllocatorHook(L, &Alloc) {}

    // No guard has been overwritten so far (resized and freed blocks included).
    bool intact() const {
        if (broken_) return false;
        for (const auto& [p, size] : blocks_)
            if (!GuardIntact(p, size)) return false;
        return true;
    }

private:
    static constexpr std::size_t kGuard = 512;
    static constexpr unsigned char kByte = 0xA5;

    static bool GuardIntact(const void* p, std::size_t size) {
        const auto* g = static_cast<const unsigned char*>(p) + size;
        for (std::size_t i = 0; i < kGuard; ++i)
            if (g[i] != kByte) return false;
        return true;
    }

    static void* Alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        auto* self = static_cast<GuardedAlloc*>(static_cast<AllocatorHook*>(ud));
        // A block from before the guard has no guard bytes yet; it gets them when resized.
        std::size_t held = ptr ? osize : 0;  // bytes the inner allocator holds at ptr
        if (ptr) {
            if (auto found = self->blocks_.find(ptr); found != self->blocks_.end()) {
                if (!GuardIntact(ptr, found->second)) self->broken_ = true;
                held = found->second + kGuard;
                self->blocks_.erase(found);
            }
        }
        if (nsize == 0) return self->Inner(ptr, held, 0);
        void* p = self->Inner(ptr, ptr ? held : osize, nsize + kGuard);
        if (!p) {  // Lua keeps the old block as it was
            if (ptr && held > osize) self->blocks_[ptr] = osize;
            return nullptr;
        }
        std::memset(static_cast<unsigned char*>(p) + nsize, kByte, kGuard);
        self->blocks_[p] = nsize;
        return p;
    }

    std::unordered_map<void*, std::size_t> blocks_;  // guarded block -> size Lua asked for
    bool broken_ = false;                            // a guard was found overwritten
};

}  // namespace qor::test
