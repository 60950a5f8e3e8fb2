// The debugger's look into a paused game: threads, stack frames, variables (tables, engine
// objects by class with their readable fields) and expressions evaluated in a frame.
#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "debug/DebugServer.h"
#include "debug/DebugServer_private.h"
#include "platform/luart/LuaObject.h"

namespace qor::debug {

using nlohmann::json;

namespace detail {

// A chunk name or an editor's path, in the form breakpoints are matched by: lower case,
// without "@" or the file's extension, folders joined by ".".
std::string ModuleKey(std::string name) {
    if (!name.empty() && name[0] == '@') name.erase(0, 1);
    // A name that is nothing but an extension is kept, since the size must exceed it. With the
    // loop below, "@Game/UI/Main.lua" becomes "game.ui.main".
    for (const char* ext : {".lua", ".bytes"}) {
        const std::size_t n = std::strlen(ext);
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) name.resize(name.size() - n);
    }
    for (char& c : name) {
        if (c == '/' || c == '\\') c = '.';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// Whether a breakpoint's key (perhaps a whole path) names the chunk's module.
bool KeyNames(const std::string& key, const std::string& module) {
    if (key == module) return true;
    // The size test comes first so that the offsets cannot wrap. The "." before the tail keeps
    // matches to whole folder names: "home.game.ui.main" names "ui.main", while "home.myui.main"
    // does not.
    return key.size() > module.size() && key.compare(key.size() - module.size(), module.size(), module) == 0 &&
           key[key.size() - module.size() - 1] == '.';
}

// Counts levels by probing until lua_getstack refuses one, so the cost grows with the call depth.
// Stepping compares this count with the one stored at the step request: "next" stops at the same
// depth or less, "stepOut" only at less.
int Depth(lua_State* L) {
    lua_Debug ar;
    int depth = 0;
    while (lua_getstack(L, depth, &ar)) ++depth;
    return depth;
}

// tostring(v) of the value at `index` inside a protected call (a __tostring may raise).
int ToStringProtected(lua_State* L) {
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

std::string SafeToString(lua_State* L, int index) {
    // Made absolute first, because the pushes below would shift a relative index.
    index = lua_absindex(L, index);
    lua_pushcfunction(L, &ToStringProtected);
    lua_pushvalue(L, index);
    std::string text;
    if (lua_pcall(L, 1, 1, 0) == LUA_OK) {
        std::size_t len = 0;
        // The length is taken too, so text with embedded zero bytes is not cut short.
        const char* s = lua_tolstring(L, -1, &len);
        text.assign(s ? s : "", s ? len : 0);
    } else {
        text = fmt::format("({} whose tostring failed)", luaL_typename(L, index));
    }
    lua_pop(L, 1);
    return text;
}

}  // namespace detail

using detail::SafeToString;

namespace {

// Registry keys (their addresses) of the state's thread tables: thread -> id (weak keys) and
// id -> thread (weak values), so a thread keeps its id while it lives and goes when collected.
const char kThreadIds = 0;
const char kThreadsById = 0;

// Leaves the table on the stack for the caller to pop, creating and registering it on first use.
// The weak mode lets an entry go once nothing else refers to its thread.
void PushWeakTable(lua_State* L, const void* key, const char* mode) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, mode);
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    // The registry write pops one copy; this second one stays as the result.
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

// Whether the thread can still run: not yet started, suspended, or on its way (resuming another).
bool Live(lua_State* co) {
    lua_Debug ar;
    if (lua_status(co) == LUA_YIELD) return true;
    if (lua_status(co) != LUA_OK) return false;  // died of an error
    // A status of LUA_OK is ambiguous: a routine under way has a frame, one not yet started has no
    // frame but its function on the stack, and one with neither is finished.
    return lua_getstack(co, 0, &ar) || lua_gettop(co) > 0;
}

}  // namespace

// Gives the thread at idx its id, assigning one at first sight, and leaves the stack as it was.
// Anything that is not a thread, or any thread before a main state is known, counts as the main
// one.
int DebugServer::ThreadIdAt(lua_State* L, int idx) {
    lua_State* co = lua_tothread(L, idx);
    if (co == mainL_ || !mainL_ || !co) return detail::kMainThreadId;
    idx = lua_absindex(L, idx);
    luaL_checkstack(L, 6, "the debugger's threads");
    PushWeakTable(L, &kThreadIds, "k");
    lua_pushvalue(L, idx);
    if (lua_rawget(L, -2) == LUA_TNUMBER) {
        const int id = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 2);
        return id;
    }
    lua_pop(L, 1);
    const int id = nextThreadId_++;
    lua_pushvalue(L, idx);
    lua_pushinteger(L, id);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    // The reverse entry is what PushThread looks up when the client sends an id back.
    PushWeakTable(L, &kThreadsById, "v");
    lua_pushvalue(L, idx);
    lua_rawseti(L, -2, id);
    lua_pop(L, 1);
    return id;
}

int DebugServer::RunningThreadId(lua_State* L) {
    if (L == mainL_) return detail::kMainThreadId;
    luaL_checkstack(L, 1, "the debugger's threads");
    lua_pushthread(L);
    const int id = ThreadIdAt(L, -1);
    lua_pop(L, 1);
    return id;
}

// On success the thread stays on the paused stack and the caller must remove it; on nullptr
// nothing is left there. An id whose thread has been collected ends in nullptr, as its weak entry
// is gone.
lua_State* DebugServer::PushThread(int id) {
    lua_State* L = pausedL_;
    if (id == detail::kMainThreadId) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
        return lua_tothread(L, -1);
    }
    PushWeakTable(L, &kThreadsById, "v");
    lua_rawgeti(L, -1, id);
    lua_remove(L, -2);
    if (lua_type(L, -1) == LUA_TTHREAD) return lua_tothread(L, -1);
    lua_pop(L, 1);
    return nullptr;
}

json DebugServer::Threads() {
    lua_State* L = pausedL_ ? pausedL_ : mainL_;
    json threads = json::array({{{"id", detail::kMainThreadId}, {"name", "main"}}});
    if (!L) return threads;
    luaL_checkstack(L, 8, "the debugger's threads");
    const int top = lua_gettop(L);
    // The routines the host anchors in the registry are threads too, seen or not. (The thread
    // tables exist before the walk: no key may be added to the registry during it.)
    PushWeakTable(L, &kThreadIds, "k");
    PushWeakTable(L, &kThreadsById, "v");
    lua_pop(L, 2);
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        // Called only for its effect: an unseen thread gets an id and so turns up in the second
        // walk.
        if (lua_type(L, -1) == LUA_TTHREAD) ThreadIdAt(L, -1);
        lua_pop(L, 1);
    }
    std::vector<std::pair<int, lua_State*>> live;
    PushWeakTable(L, &kThreadsById, "v");
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        lua_State* co = lua_tothread(L, -1);
        if (co && lua_isinteger(L, -2) && Live(co)) live.emplace_back(static_cast<int>(lua_tointeger(L, -2)), co);
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    std::sort(live.begin(), live.end());
    for (const auto& [id, co] : live) {
        std::string name = fmt::format("routine {}", id);
        lua_Debug ar;
        // The walk goes from the innermost frame outwards and each Lua function overwrites the
        // name, so the outermost one remains. Without any, the plain "routine N" stands.
        for (int level = 0; lua_getstack(co, level, &ar); ++level) {  // named by its outermost Lua function
            lua_getinfo(co, "S", &ar);
            if (ar.source[0] == '@') name = fmt::format("routine {} ({}:{})", id, ar.source + 1, ar.linedefined);
        }
        threads.push_back({{"id", id}, {"name", name}});
    }
    return threads;
}

json DebugServer::StackTrace(const json& args) {
    const int paused = RunningThreadId(pausedL_);
    const int threadId = args.value("threadId", paused);
    const int top = lua_gettop(pausedL_);
    lua_State* co = threadId == paused ? pausedL_ : PushThread(threadId);
    if (!co) return {{"stackFrames", json::array()}, {"totalFrames", 0}};
    // The weak tables would not keep this thread alive, and frames_ is about to store its raw
    // pointer. Only the anchoring matters here; the reference number is dropped.
    if (co != pausedL_) Hold(-1, VarRef::Table);  // held while paused: its frames stay valid
    lua_settop(pausedL_, top);
    const int start = args.value("startFrame", 0);
    const int count = args.value("levels", 0);
    json frames = json::array();
    lua_Debug ar;
    int total = 0;
    // In the paused thread the first levelBase_ levels are skipped: on an error, level 0 is the
    // handler itself. Other threads are shown from level 0.
    for (int level = co == pausedL_ ? levelBase_ : 0; lua_getstack(co, level, &ar); ++level, ++total) {
        // Frames outside the requested window are still counted for totalFrames. With startFrame
        // 20 and levels 10, frames 20 to 29 are sent; levels 0 means no upper limit.
        if (total < start || (count > 0 && total >= start + count)) continue;
        lua_getinfo(co, "nSl", &ar);
        // The frame's id is its one-based position in frames_. The list only grows during a pause,
        // so ids from earlier stackTrace answers still work until PauseHere clears it.
        frames_.push_back({co, level});
        json frame{{"id", static_cast<int>(frames_.size())}, {"line", std::max(ar.currentline, 0)}, {"column", 1}};
        // A function the host called has no name of its own: its module and first line name it.
        std::string name = ar.name                ? ar.name
                           : *ar.what == 'm'      ? "main chunk"
                           : ar.source[0] == '@' ? fmt::format("{}:{}", ar.source + 1, ar.linedefined)
                                                  : "?";
        if (ar.source[0] == '@') {
            const std::string module = ar.source + 1;
            // A module keeps the number of its first appearance, because emplace does not replace
            // an entry. The number is its position in sourceNames_ plus one, which the "source"
            // request reverses.
            auto [it, fresh] = sourceRefs_.emplace(module, static_cast<int>(sourceNames_.size()) + 1);
            if (fresh) sourceNames_.push_back(module);
            frame["source"] = {{"name", module}, {"path", module}, {"sourceReference", it->second}};
        } else {
            frame["presentationHint"] = "subtle";
            if (*ar.what == 'C') name = "[C] " + name;
        }
        frame["name"] = name;
        frames.push_back(std::move(frame));
    }
    return {{"stackFrames", frames}, {"totalFrames", total}};
}

// Appends the value to the table PauseHere put in the registry, so it cannot be collected during
// the pause. The result is a one-based position in refs_, as 0 tells the client there is nothing
// to expand. Holding one value twice gives two references.
int DebugServer::Hold(int index, VarRef::Kind kind) {
    index = lua_absindex(pausedL_, index);
    lua_rawgeti(pausedL_, LUA_REGISTRYINDEX, holderRef_);
    const int slot = static_cast<int>(lua_rawlen(pausedL_, -1)) + 1;
    lua_pushvalue(pausedL_, index);
    lua_rawseti(pausedL_, -2, slot);
    lua_pop(pausedL_, 1);
    refs_.push_back({kind, 0, slot});
    return static_cast<int>(refs_.size());
}

json DebugServer::Describe(int index) {
    lua_State* L = pausedL_;
    index = lua_absindex(L, index);
    json v{{"type", luaL_typename(L, index)}, {"variablesReference", 0}};
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, index, &len);
            // Dumping as JSON adds the quotes and escapes, and invalid UTF-8 is replaced instead
            // of throwing.
            v["value"] = json(std::string(s, len)).dump(-1, ' ', false, json::error_handler_t::replace);
            break;
        }
        case LUA_TTABLE:
            // The raw length is used so that no __len metamethod runs. Contents are read only when
            // the client opens the reference, so a table that contains itself causes no endless
            // descent.
            v["value"] = fmt::format("table ({} in its sequence)", lua_rawlen(L, index));
            v["variablesReference"] = Hold(index, VarRef::Table);
            break;
        case LUA_TUSERDATA:
            // Nothing is pushed when __name is absent, so a value above index can only be a __name
            // that is not a string, to be dropped. That holds only while the described value is on
            // top of the stack; callers pass -1.
            if (luaL_getmetafield(L, index, "__name") == LUA_TSTRING) {
                v["type"] = lua_tostring(L, -1);
                lua_pop(L, 1);
            } else if (lua_gettop(L) > index && lua_type(L, -1) != LUA_TNIL) {
                lua_pop(L, 1);
            }
            v["value"] = SafeToString(L, index);
            // An engine object opens to its class's readable fields.
            if (!luart::ReadableFields(L, index).empty()) v["variablesReference"] = Hold(index, VarRef::Object);
            break;
        default:
            v["value"] = SafeToString(L, index);
    }
    return v;
}

namespace {

// obj[name] (the field's getter), protected: pushes the value, or the error's text.
int ReadField(lua_State* L) {
    // Not a raw read: the class's __index has to run for the getter to be called.
    lua_gettable(L, 1);
    return 1;
}

}  // namespace

json DebugServer::Variables(int reference) {
    lua_State* L = pausedL_;
    // Copied, not referenced: Describe may call Hold, which appends to refs_ and can move its
    // storage. The caller must have checked the range, as Handle does.
    const VarRef ref = refs_[static_cast<std::size_t>(reference - 1)];
    json out = json::array();
    luaL_checkstack(L, 8, "the debugger's variables");
    const int top = lua_gettop(L);
    lua_Debug ar;
    const FrameRef frame = ref.kind == VarRef::Locals || ref.kind == VarRef::Upvalues
                               ? frames_[static_cast<std::size_t>(ref.frame)]
                               : FrameRef{L, 0};
    lua_State* co = frame.L;
    if (ref.kind == VarRef::Locals && lua_getstack(co, frame.level, &ar)) {
        luaL_checkstack(co, 2, "the debugger's variables");
        for (int i = 1;; ++i) {
            const char* name = lua_getlocal(co, &ar, i);
            if (!name) break;
            lua_xmove(co, L, 1);
            // Lua gives names beginning with "(" to its internal slots, such as temporaries; they
            // are no variables of the script.
            if (name[0] != '(') {
                json v = Describe(-1);
                v["name"] = name;
                out.push_back(std::move(v));
            }
            lua_pop(L, 1);
        }
    } else if (ref.kind == VarRef::Upvalues && lua_getstack(co, frame.level, &ar)) {
        luaL_checkstack(co, 2, "the debugger's variables");
        lua_getinfo(co, "f", &ar);
        lua_xmove(co, L, 1);
        for (int i = 1;; ++i) {
            const char* name = lua_getupvalue(L, -1, i);
            if (!name) break;
            json v = Describe(-1);
            v["name"] = *name ? name : "?";
            out.push_back(std::move(v));
            lua_pop(L, 1);
        }
    } else if (ref.kind == VarRef::Object) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, holderRef_);
        lua_rawgeti(L, -1, ref.slot);
        const int object = lua_gettop(L);
        for (const std::string& name : luart::ReadableFields(L, object)) {
            lua_pushcfunction(L, &ReadField);
            lua_pushvalue(L, object);
            lua_pushlstring(L, name.data(), name.size());
            json v;
            // A getter that raises spoils only its own row, which shows the error text; the
            // remaining fields are still listed.
            if (lua_pcall(L, 2, 1, 0) == LUA_OK) {
                v = Describe(-1);
            } else {
                v = {{"value", "<" + SafeToString(L, -1) + ">"}, {"type", "error"}, {"variablesReference", 0}};
            }
            lua_pop(L, 1);
            v["name"] = name;
            v["presentationHint"] = {{"attributes", json::array({"readOnly"})}};
            out.push_back(std::move(v));
        }
        std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
    } else if (ref.kind == VarRef::Globals || ref.kind == VarRef::Table) {
        if (ref.kind == VarRef::Globals) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        } else {
            lua_rawgeti(L, LUA_REGISTRYINDEX, holderRef_);
            lua_rawgeti(L, -1, ref.slot);
        }
        const int t = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, t) != 0) {
            json v = Describe(-1);
            // SafeToString converts a copy of the key. Converting a number key in place would turn
            // it into a string and confuse the next lua_next. Key "hp" is shown as hp, key 1 as
            // [1].
            v["name"] = lua_type(L, -2) == LUA_TSTRING ? SafeToString(L, -2) : "[" + SafeToString(L, -2) + "]";
            out.push_back(std::move(v));
            lua_pop(L, 1);
        }
        // Names are compared as text, so [10] comes before [2].
        std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
    }
    lua_settop(L, top);
    return out;
}

// Leaves exactly one value on L: the result when true, the error's message when false. The frame
// may belong to another thread, but the expression runs on L. Callers set pausedL_ first, so the
// hook ignores the lines it executes.
bool DebugServer::EvaluateAt(lua_State* L, lua_State* frameL, int level, const std::string& expression) {
    luaL_checkstack(L, 8, "the debugger's evaluation");
    luaL_checkstack(frameL, 2, "the debugger's evaluation");
    // The environment: the frame's locals over its upvalues over the globals.
    lua_newtable(L);
    const int env = lua_gettop(L);
    lua_newtable(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, env);
    lua_Debug ar;
    if (lua_getstack(frameL, level, &ar)) {
        lua_getinfo(frameL, "f", &ar);
        lua_xmove(frameL, L, 1);
        for (int i = 1;; ++i) {
            const char* name = lua_getupvalue(L, -1, i);
            if (!name) break;
            if (*name && std::strcmp(name, "_ENV") != 0) lua_setfield(L, env, name);
            else lua_pop(L, 1);
        }
        lua_pop(L, 1);
        for (int i = 1;; ++i) {
            const char* name = lua_getlocal(frameL, &ar, i);
            if (!name) break;
            lua_xmove(frameL, L, 1);
            // Written after the upvalues and in order of declaration, so a local replaces an
            // upvalue or an outer local of the same name. These are copies: assigning to a name in
            // the expression changes env, not the frame.
            if (name[0] != '(') lua_setfield(L, env, name);
            else lua_pop(L, 1);
        }
    }
    const std::string asValue = "return " + expression;
    // Tried first as a value: "hp + 1" compiles as "return hp + 1". A statement such as "f.x = 1"
    // fails that way and is compiled again as written.
    if (luaL_loadbufferx(L, asValue.data(), asValue.size(), "=evaluate", "t") != LUA_OK) {
        lua_pop(L, 1);
        if (luaL_loadbufferx(L, expression.data(), expression.size(), "=evaluate", "t") != LUA_OK) {
            lua_remove(L, env);
            return false;
        }
    }
    lua_pushvalue(L, env);
    // A loaded chunk's first upvalue is its _ENV, so every free name in the expression now
    // resolves through env.
    lua_setupvalue(L, -2, 1);
    const bool ok = lua_pcall(L, 0, 1, 0) == LUA_OK;
    lua_remove(L, env);
    return ok;
}

}  // namespace qor::debug
