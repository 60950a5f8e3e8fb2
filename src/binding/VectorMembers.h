// Get and Set wrappers of a vector data member (glm::vec2 or glm::vec3) as that many numbers:
//   Function<&VectorMember<&BoxCollider::size>::Get>("GetSize", kInstance, "() → x, y, z")
#pragma once

#include <glm/glm.hpp>
#include <lua.hpp>

#include "binding/WrapperSupport.h"
#include "platform/luart/LuaObject.h"

namespace qor::binding {

template <auto F>
struct VectorMember;

template <class C, glm::length_t N, glm::vec<N, float> C::*F>
struct VectorMember<F> {
    static int Get(lua_State* L) {
        return Call<&VectorMember::Get>(L, [L] {
            ExpectArgs(L, 1);
            const glm::vec<N, float>& v = luart::Check<C>(L, 1).*F;
            for (glm::length_t i = 0; i < N; ++i) luart::Push(L, v[i]);
            return static_cast<int>(N);
        });
    }
    static int Set(lua_State* L) {
        return Call<&VectorMember::Set>(L, [L] {
            ExpectArgs(L, 1 + static_cast<int>(N));
            C& c = luart::Check<C>(L, 1);
            glm::vec<N, float> v;
            for (glm::length_t i = 0; i < N; ++i) v[i] = luart::Check<float>(L, 2 + static_cast<int>(i));
            c.*F = v;
            return 0;
        });
    }
};

}  // namespace qor::binding
