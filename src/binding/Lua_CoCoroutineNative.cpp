// The Lua wrapper of CoCoroutineNative: its one member and its registration.
#include "binding/Lua_CoCoroutineNative.h"

#include <any>
#include <cstdint>
#include <utility>

#include "binding/CoCoroutineNative.h"
#include "binding/DelegateAdapters.h"
#include "platform/engine/scene/Component.h"

namespace qor::binding {

using luart::Check;
using luart::Push;

// The one wrapper turns Lua arguments into native ones, hands them to the component and pushes the
// handle it gets back; the descriptor below makes it known to Lua.
struct Lua_CoCoroutineNative::Fns {
    static int ExecuteWhen(lua_State* L) {
        return Call<&Fns::ExecuteWhen>(L, [L] {
            ExpectArgs(L, 4);
            CoCoroutineNative& self = Check<CoCoroutineNative>(L, 1);
            std::any instruction = Check<std::any>(L, 2);
            // The Lua function is wrapped as a native delegate taking one integer, so the
            // component can call it later without knowing about Lua.
            auto func = LuaDelegation<void(std::int32_t)>::Bind(Check<luart::LuaFunctionRef>(L, 3));
            const auto param = Check<std::int32_t>(L, 4);
            // All four arguments have been converted by now, so a bad one starts no routine.
            // Instruction and delegate are moved, as neither is used here again.
            Push(L, self.ExecuteWhen(std::move(instruction), std::move(func), param));
            return 1;
        });
    }
};

namespace {
using CC = Lua_CoCoroutineNative::Fns;
constexpr MemberDesc kMembers[] = {
    Function<&CC::ExecuteWhen>("ExecuteWhen", kInstance,
                               "(instruction: any value, func: function, param: integer) → engine.RoutineHandle: "
                               "func(param) once the instruction's wait is over"),
};
}  // namespace

const ClassDesc Lua_CoCoroutineNative::desc = {
    "CoCoroutineNative", "Lua_CoCoroutineNative", &typeid(CoCoroutineNative), "engine.Component", nullptr, nullptr,
    nullptr, kMembers, "component that calls a Lua function once one wait instruction is over"};

// The base given as a template argument must agree with the base path "engine.Component" in the
// descriptor.
void Lua_CoCoroutineNative::reg(lua_State* L) { RegisterClass<CoCoroutineNative, engine::Component>(L, desc); }

}  // namespace qor::binding
