/*
 * Provides two Lua globals that print text trees, one of the scene's objects and one of the UI's
 * windows. Both follow the same path: ReadArgs parses the call, the engine or the toolkit's root
 * supplies the tree, and Print passes the text to the global print. The text is complete before
 * Print is called, so a call that fails on a bad depth or an unknown name prints nothing.
 */
#include "console/Inspect.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/engine/picture/SceneTree.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaStack.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/UiTree.h"

namespace qor::console {
namespace {

// The optional name and depth of a helper's call: (name, depth), (name), (depth) or ().
struct Args {
    std::string name;
    // ReadArgs refuses negative depths, which leaves -1 free to mean that none was given.
    int depth = -1;
};

Args ReadArgs(lua_State* L, const char* helper) {
    Args args;
    int at = 1;
    // lua_type is used because lua_isstring also accepts numbers and would take the 2 of scene(2)
    // for a name. The index moves on only past a name, so the depth is read from 1 there and from
    // 2 in scene("Hero", 2).
    if (lua_type(L, at) == LUA_TSTRING) args.name = lua_tostring(L, at++);
    if (!lua_isnoneornil(L, at)) {
        if (!lua_isinteger(L, at) || lua_tointeger(L, at) < 0)
            throw std::invalid_argument(fmt::format(
                "{}: the depth must be a whole number of 0 or more, got {}; call {}([name] [, depth])", helper,
                luaL_typename(L, at), helper));
        const lua_Integer depth = lua_tointeger(L, at);
        // Limited before the cast, since a lua_Integer may not fit an int; 5000 becomes 1000.
        args.depth = depth > 1000 ? 1000 : static_cast<int>(depth);
    }
    return args;
}

// Tests an object before its children, so among equal names the first in that order wins. Null
// when the subtree has none.
const engine::SceneObject* FindObject(const engine::SceneObject& o, std::string_view name) {
    if (o.name() == name) return &o;
    for (std::size_t i = 0; i < o.childCount(); ++i)
        if (const engine::SceneObject* found = FindObject(o.child(i), name)) return found;
    return nullptr;
}

// Prints `text` (its last line break dropped) with the global print.
void Print(lua_State* L, std::string text) {
    // Must come first, as back() on an empty string is undefined.
    if (text.empty()) text = "(nothing)";
    if (text.back() == '\n') text.pop_back();
    // Looked up at each call, so it finds the replacement that Repl installs while a console line
    // runs.
    lua_getglobal(L, "print");
    lua_pushlstring(L, text.data(), text.size());
    lua_call(L, 1, 0);
}

int Scene(lua_State* L) {
    std::string text;
    luart::RaiseNative(L, [&] {
        const Args args = ReadArgs(L, "scene");
        engine::Engine* engine = engine::Engine::Current();
        if (!engine) throw std::runtime_error("scene: no engine is running");
        const engine::SceneObject* root = nullptr;
        // An empty name counts as none: root stays null and the whole scene is shown.
        if (!args.name.empty()) {
            for (const engine::SceneObject* r : engine->RootObjects())
                if ((root = FindObject(*r, args.name))) break;
            if (!root)
                throw std::invalid_argument(
                    fmt::format("scene: no object is called \"{}\"; scene() lists them all", args.name));
        }
        text = engine::SceneTreeText(*engine, root, args.depth);
        return 0;
    });
    Print(L, std::move(text));
    return 0;
}

int Ui(lua_State* L) {
    std::string text;
    luart::RaiseNative(L, [&] {
        const Args args = ReadArgs(L, "ui");
        uikit::Toolkit* toolkit = uikit::Toolkit::Current();
        if (!toolkit) {
            text = "(no UI: the toolkit has not been used yet)";
            return 0;
        }
        text = uikit::UiTreeText(toolkit->root(), args.name, args.depth);
        // Empty text is an error only when a name was asked for; otherwise Print shows
        // "(nothing)".
        if (text.empty() && !args.name.empty())
            throw std::invalid_argument(fmt::format("ui: no shown window is called \"{}\"; ui() lists them all", args.name));
        return 0;
    });
    Print(L, std::move(text));
    return 0;
}

void SetUnlessTaken(lua_State* L, const char* name, lua_CFunction fn) {
    // Any value but nil counts as taken, even false. lua_getglobal pushes the nil as well, so the
    // pop below suits both cases.
    if (lua_getglobal(L, name) == LUA_TNIL) {
        lua_pushcfunction(L, fn);
        lua_setglobal(L, name);
    }
    lua_pop(L, 1);
}

}  // namespace

void InstallInspection(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 0);
    SetUnlessTaken(L, "scene", &Scene);
    SetUnlessTaken(L, "ui", &Ui);
}

}  // namespace qor::console
