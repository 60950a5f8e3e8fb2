// Class and enumeration registration, the class tables' metamethods, and the checking closure.
#include "platform/luart/LuaRegistrar.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/engine/core/Log.h"
#include "platform/luart/LuaProfile.h"
#include "platform/luart/LuaRuntime_private.h"
#include "platform/luart/LuaStack.h"

namespace qor::luart {

namespace detail {

// Upvalue 2 of a direct wrapper's closure: marks upvalue 1 as its name.
const char kDirectTag = 0;

namespace {

// A sampled call of a wrapper; the sample ends before the caller may raise.
int SampledCall(lua_State* L, lua_CFunction wrapper) {
    // The wrapper is called as a plain function, not through lua_call, so it works in the checking
    // closure's own frame: it sees the same arguments and upvalues, and its results stay on this
    // stack for CheckedResults.
    ProfileSample sample(lua_tostring(L, lua_upvalueindex(2)));
    return wrapper(L);
}

// --- Class table metamethods (they raise: no C++ objects with destructors alive) ---

// C[key]: a static field's getter (called with the class table), else the ancestor class table.
int ClassIndex(lua_State* L) {
    // Fixes the layout that the indices below rely on: 1 the class table, 2 the key, 3 the
    // metatable.
    lua_settop(L, 2);
    lua_getmetatable(L, 1);  // 3
    lua_rawgeti(L, 3, kGetters);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    // A getters entry has three states, written by ClassRegistrar::Field: a function for a
    // readable field, false for one registered without a getter, nil for a name that is no static
    // field of this class. Only nil goes on to the ancestor.
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    if (lua_type(L, -1) == LUA_TBOOLEAN) {
        lua_rawgeti(L, 3, kName);
        return luaL_error(L, "field '%s' of %s is write-only", lua_tostring(L, 2), lua_tostring(L, -1));
    }
    lua_rawgeti(L, 3, kParent);
    if (lua_isnil(L, -1)) return 1;
    lua_pushvalue(L, 2);
    // The ancestor's ClassIndex runs with its own class table at 1, so an inherited getter is
    // called with the ancestor's table, while ClassNewIndex hands an inherited setter the table
    // first written to.
    lua_gettable(L, -2);  // through the ancestor's own metamethods
    return 1;
}

// C[key] = v: a static field's setter up the ancestor chain; unknown keys are stored raw.
int ClassNewIndex(lua_State* L) {
    lua_settop(L, 3);
    lua_pushvalue(L, 1);  // 4: the class table walked
    while (true) {
        if (!lua_getmetatable(L, 4)) break;  // 5
        lua_rawgeti(L, 5, kSetters);
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);  // 7
        // The nearest class that knows the name decides. A false entry stops the walk as well, so
        // a read-only static field hides an ancestor's setter of the same name.
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 3);
            lua_call(L, 2, 0);
            return 0;
        }
        if (lua_type(L, -1) == LUA_TBOOLEAN) {
            lua_rawgeti(L, 5, kName);
            return luaL_error(L, "field '%s' of %s is read-only", lua_tostring(L, 2), lua_tostring(L, -1));
        }
        lua_rawgeti(L, 5, kParent);
        if (lua_isnil(L, -1)) break;
        // The parent takes slot 4 and the rest is dropped, so the next round finds its metatable
        // at 5 again.
        lua_replace(L, 4);
        lua_settop(L, 4);
    }
    // Leaves table, key and value, as lua_rawset expects. A plain set would call this metamethod
    // again without end.
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

// C(...): the constructor with the arguments from position 1.
int ClassCall(lua_State* L) {
    lua_getmetatable(L, 1);
    lua_rawgeti(L, -1, kConstructor);
    if (lua_isnil(L, -1)) {
        lua_rawgeti(L, -2, kName);
        return luaL_error(L, "%s has no constructor", lua_tostring(L, -1));
    }
    lua_replace(L, 1);  // the constructor takes the class table's place
    lua_pop(L, 1);      // the metatable
    // For C(a, b) the stack is now constructor, a, b: the top is 3, so 2 arguments are passed. The
    // call consumes all of it, and whatever is left afterwards is the results.
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

}  // namespace

// The checking closure: upvalue 1 the wrapper, 2 its name. `false, text` raises the text;
// otherwise the leading true is dropped.
int CheckedCall(lua_State* L) {
    const lua_CFunction wrapper = lua_tocfunction(L, lua_upvalueindex(1));
    return CheckedResults(L, Profiler::on() ? SampledCall(L, wrapper) : wrapper(L));
}

// Takes the n topmost values as a checked wrapper's results, the first at -n. With `true, a, b` n
// is 3 and 2 is returned, so Lua takes a and b. With `false, text` n is 2 and -n + 1 is -1, the
// text.
int CheckedResults(lua_State* L, int n) {
    if (n <= 0) return 0;
    // The type is tested too because nil also converts to false; only a real false counts as a
    // failure.
    if (lua_type(L, -n) == LUA_TBOOLEAN && !lua_toboolean(L, -n)) {
        if (n >= 2) lua_pushvalue(L, -n + 1); else lua_pushliteral(L, "error");
        return lua_error(L);
    }
    return n - 1;
}

// Needs an absolute idx: the first lua_getupvalue pushes a value, so a relative index would name
// another slot at the second one. WrapperOf converts it beforehand.
lua_CFunction CheckedWrapper(lua_State* L, int idx, const char** name) noexcept {
    if (lua_tocfunction(L, idx) != &CheckedCall) return nullptr;
    lua_getupvalue(L, idx, 1);
    const lua_CFunction wrapper = lua_tocfunction(L, -1);
    lua_getupvalue(L, idx, 2);
    *name = lua_tostring(L, -1);  // kept alive by the closure
    lua_pop(L, 2);
    return wrapper;
}

const char* DirectName(lua_State* L) noexcept {
    // The tag is recognised by its address, not its value. A function running without it may hold
    // something other than a name in upvalue 1, or have no upvalues.
    if (lua_touserdata(L, lua_upvalueindex(2)) != &kDirectTag) return "?";
    const char* name = lua_tostring(L, lua_upvalueindex(1));
    return name ? name : "?";
}

const char* RegisteredName(lua_State* L, int idx) noexcept {
    const char* name = nullptr;
    bool direct = false;
    return WrapperOf(L, idx, &name, &direct) ? name : nullptr;
}

// Tells the two closure kinds apart by the C function: a checked closure always runs CheckedCall
// and keeps its wrapper in an upvalue, while a direct one runs the wrapper itself and is known
// only by the tag in upvalue 2. The outputs are meaningful only when the result is not null.
lua_CFunction WrapperOf(lua_State* L, int idx, const char** name, bool* direct) noexcept {
    const lua_CFunction fn = lua_tocfunction(L, idx);
    if (!fn) return nullptr;
    idx = lua_absindex(L, idx);
    if (fn == &CheckedCall) {
        *direct = false;
        return CheckedWrapper(L, idx, name);
    }
    // With fewer than two upvalues lua_getupvalue pushes nothing, so there is nothing to pop on
    // this return.
    if (!lua_getupvalue(L, idx, 2)) return nullptr;
    const bool tagged = lua_touserdata(L, -1) == &kDirectTag;
    lua_pop(L, 1);
    if (!tagged) return nullptr;
    lua_getupvalue(L, idx, 1);
    *name = lua_tostring(L, -1);  // kept alive by the closure
    lua_pop(L, 1);
    *direct = true;
    return fn;
}

namespace {
// Logs a wrapper's failure and counts it in L's runtime; called from functions that Lua runs, so
// nothing native escapes.
void NoteFailure(lua_State* L, std::string_view text) {
    LuaRuntime* rt = LuaRuntime::From(L);
    if (!rt) {
        CatchNative([text] { engine::Log::Error("{}", text); });
        return;
    }
    RuntimeState& rs = rt->internals();
    // Set only around the log call, so that a log hook asking LoggingRaisedFailure gets true for
    // this line and false for other reports.
    rs.loggingRaised = true;
    CatchNative([text] { engine::Log::Error("{}", text); });
    rs.loggingRaised = false;
    // Counted before the text is copied, so the count moves even if the copy runs out of memory.
    ++rs.raisedFailures;
    CatchNative([&] { rs.lastRaisedText.assign(text.data(), text.size()); });
}
const std::string kNoText;
}  // namespace

}  // namespace detail

std::uint64_t RaisedFailures(lua_State* L) noexcept {
    LuaRuntime* rt = LuaRuntime::From(L);
    return rt ? rt->internals().raisedFailures : 0;
}
bool LoggingRaisedFailure(LuaRuntime* rt) noexcept { return rt && rt->internals().loggingRaised; }

// The reference points into the runtime's state, and the next failure overwrites the text there; a
// caller that needs it longer must copy it.
const std::string& LastRaisedText(lua_State* L) noexcept {
    LuaRuntime* rt = LuaRuntime::From(L);
    return rt ? rt->internals().lastRaisedText : detail::kNoText;
}

// The log line comes first because nothing after lua_error runs. Lua makes its own copy of the
// text, so the caller's string may be destroyed while the error unwinds.
void RaiseFailure(lua_State* L, std::string_view text) {
    detail::NoteFailure(L, text);
    lua_pushlstring(L, text.data(), text.size());
    lua_error(L);
    std::abort();  // lua_error does not return
}

namespace detail {

int FailWith(lua_State* L, int top, std::string_view text) {
    // Drops whatever the body had pushed before it failed, so the two results sit directly above
    // the arguments.
    lua_settop(L, top);
    lua_pushboolean(L, 0);
    lua_pushlstring(L, text.data(), text.size());  // raises only when out of memory
    // Comes after the pushes: if pushing the text raises, that memory error goes to Lua instead,
    // and this failure is neither logged nor counted.
    NoteFailure(L, text);
    return 2;
}

}  // namespace detail

// The push order fixes the upvalues, 1 the wrapper and 2 the name; CheckedCall, SampledCall and
// CheckedWrapper read them by these numbers.
void PushChecked(lua_State* L, lua_CFunction wrapper, std::string_view name) {
    QOR_LUA_STACK_CHECK(L, 1);
    lua_pushcfunction(L, wrapper);
    lua_pushlstring(L, name.data(), name.size());
    lua_pushcclosure(L, &detail::CheckedCall, 2);
}

// Here the name is upvalue 1 and the tag upvalue 2, as DirectName and WrapperOf expect. The
// wrapper is the closure's own function, so a call reaches it with no step between.
void PushDirect(lua_State* L, lua_CFunction wrapper, std::string_view name) {
    QOR_LUA_STACK_CHECK(L, 1);
    lua_pushlstring(L, name.data(), name.size());
    lua_pushlightuserdata(L, const_cast<char*>(&detail::kDirectTag));
    lua_pushcclosure(L, wrapper, 2);
}

void RaiseNoMatchedOverload(lua_State* L, std::string_view name) {
    // The view need not end in a NUL, which %s requires, hence the string. It is a temporary and
    // gone before lua_error raises.
    lua_pushfstring(L, "No matched override function %s to call", std::string(name).c_str());
    lua_error(L);
    std::abort();  // lua_error does not return
}

// Walks the path from the globals with one table on the stack, replacing the parent by the child
// at each component. For "A.B" the first round takes "A" and sets start to 2, the second takes "B"
// up to the end and sets start to 4, past the size of 3, which ends the loop.
void PushPath(lua_State* L, std::string_view path) {
    QOR_LUA_STACK_CHECK(L, 1);
    lua_pushglobaltable(L);
    std::size_t start = 0;
    // The comparison includes the size so that an empty path or a trailing dot yields an empty
    // component and is refused: "A." comes back with start at 2, equal to its size. Tables created
    // for earlier components stay.
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        if (dot == std::string_view::npos) dot = path.size();
        std::string_view part = path.substr(start, dot - start);
        if (part.empty()) {
            lua_pop(L, 1);
            throw std::invalid_argument("bad Lua path '" + std::string(path) + "'");
        }
        lua_pushlstring(L, part.data(), part.size());
        // Raw, because a component may be a class table: a normal lookup would run ClassIndex and
        // could return a table of the ancestor, so a nested class would land inside the wrong one.
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushlstring(L, part.data(), part.size());
            lua_pushvalue(L, -2);
            // The stack is parent, new table, key, new table, which puts the parent at -4. The set
            // takes the upper two and leaves the new table on top.
            lua_rawset(L, -4);
        } else if (!lua_istable(L, -1)) {
            // Both the parent and the offending value go, so the stack is as it was found when the
            // exception leaves.
            lua_pop(L, 2);
            // Appended, not "'" + string: g++ 12 misreports that one under -Wrestrict.
            throw std::invalid_argument(
                std::string("'").append(path.substr(0, dot)).append("' exists and is no table"));
        }
        lua_remove(L, -2);
        start = dot + 1;
    }
}

int NoMatchedOverload(lua_State* L, std::string_view name) {
    lua_pushboolean(L, 0);
    std::string text = "No matched override function " + std::string(name) + " to call";
    lua_pushlstring(L, text.data(), text.size());
    return 2;
}

void RegisterEnum(lua_State* L, std::string_view path,
                  std::initializer_list<std::pair<const char*, lua_Integer>> members) {
    QOR_LUA_STACK_CHECK(L, 0);
    PushPath(L, path);
    for (const auto& [name, value] : members) {
        lua_pushinteger(L, value);
        // A name listed twice keeps its last value, and entries already in a reused table stay
        // unless they are overwritten.
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

// --- ClassRegistrar ---

ClassRegistrar::ClassRegistrar(lua_State* L, std::string_view path, TypeKey type,
                               lua_CFunction constructor, bool classTable, CallStyle style)
    : L_(L), path_(path), base_(lua_gettop(L)) {
    auto& record = const_cast<TypeRecord&>(TypeRecordOf(L, type, false));
    record.name = path_;

    // The nearest registered ancestor.
    const TypeRecord* ancestor = record.base;
    while (ancestor && ancestor->metatableRef == LUA_NOREF) ancestor = ancestor->base;

    // Without a class table both indices stay 0, which is no valid stack slot; RawPlace and Field
    // test for that to refuse static members.
    if (classTable) {
        PushPath(L, path_);
        // An absolute index, as are statics_ and meta_ below. The tables stay on the stack until
        // End, so code using the Lua stack between two registrar calls must leave these slots in
        // place.
        classTable_ = lua_gettop(L);
        lua_createtable(L, 8, 4);
        statics_ = lua_gettop(L);
        for (lua_Integer slot : {detail::kGetters, detail::kSetters}) {
            lua_newtable(L);
            lua_rawseti(L, statics_, slot);
        }
        lua_pushlstring(L, path_.data(), path_.size());
        lua_rawseti(L, statics_, detail::kName);
        if (constructor) {
            PushWrapper(constructor, path_, style);
            lua_rawseti(L, statics_, detail::kConstructor);
        }
        // Searched separately from the metatable's ancestor, because a class opened by OpenMembers
        // has a metatable but no class table and is skipped here.
        for (const TypeRecord* a = ancestor; a; a = a->base) {
            if (a->classTableRef == LUA_NOREF) continue;
            lua_rawgeti(L, LUA_REGISTRYINDEX, a->classTableRef);
            lua_rawseti(L, statics_, detail::kParent);
            break;
        }
        lua_pushcfunction(L, &detail::ClassIndex);
        lua_setfield(L, statics_, "__index");
        lua_pushcfunction(L, &detail::ClassNewIndex);
        lua_setfield(L, statics_, "__newindex");
        lua_pushcfunction(L, &detail::ClassCall);
        lua_setfield(L, statics_, "__call");
        lua_pushvalue(L, statics_);
        // On a reused table this replaces the metatable, and with it the earlier static fields and
        // constructor; functions stored in the table itself remain.
        lua_setmetatable(L, classTable_);
        lua_pushvalue(L, classTable_);
        // Registering a type again gives back its earlier registry slot. The table was pushed a
        // second time because luaL_ref pops what it stores, and the slot at classTable_ must stay.
        if (record.classTableRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, record.classTableRef);
        record.classTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    detail::NewObjectMetatable(L, path_);
    meta_ = lua_gettop(L);
    if (ancestor) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ancestor->metatableRef);
        detail::LinkAncestor(L, meta_, -1);
        lua_pop(L, 1);
    }
    lua_pushvalue(L, meta_);
    if (record.metatableRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, record.metatableRef);
    record.metatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    open_ = true;
}

// In a chain on the temporary that Open returns, this runs at the end of the full statement, so
// End need not be written there.
ClassRegistrar::~ClassRegistrar() { End(); }

void ClassRegistrar::PushWrapper(lua_CFunction fn, const std::string& name, CallStyle style) {
    if (style == CallStyle::Direct) PushDirect(L_, fn, name); else PushChecked(L_, fn, name);
}

ClassRegistrar& ClassRegistrar::Function(const char* name, lua_CFunction wrapper, bool isStatic,
                                         CallStyle style) {
    if (!open_) throw std::logic_error("ClassRegistrar used after End");
    QOR_LUA_STACK_CHECK(L_, 0);
    PushWrapper(wrapper, path_ + "." + name, style);
    return RawPlace(name, isStatic);
}

ClassRegistrar& ClassRegistrar::RawFunction(const char* name, lua_CFunction fn, bool isStatic) {
    if (!open_) throw std::logic_error("ClassRegistrar used after End");
    QOR_LUA_STACK_CHECK(L_, 0);
    lua_pushcfunction(L_, fn);
    return RawPlace(name, isStatic);
}

// Stores the function at the top (popped) as a static or instance function.
ClassRegistrar& ClassRegistrar::RawPlace(const char* name, bool isStatic) {
    if (isStatic) {
        if (!classTable_) {
            // The function was pushed by the caller of this method; it is removed so that the
            // exception leaves the stack balanced.
            lua_pop(L_, 1);
            throw std::logic_error(path_ + " has no class table for the static function " + name);
        }
        lua_pushstring(L_, name);
        // Moves the key below the function, the order lua_rawset takes them in.
        lua_insert(L_, -2);
        lua_rawset(L_, classTable_);  // raw: the class table's __newindex is for fields
    } else {
        lua_rawgeti(L_, meta_, detail::kMethods);
        lua_insert(L_, -2);
        lua_setfield(L_, -2, name);
        lua_pop(L_, 1);
        // Objects find their members through a flattened table per class, so additions to the
        // instance members are reported; the flag is false for functions and true for fields.
        detail::MembersAdded(L_, meta_, false);
    }
    return *this;
}

ClassRegistrar& ClassRegistrar::Field(const char* name, lua_CFunction getter, lua_CFunction setter,
                                      bool isStatic, CallStyle style) {
    // Both checks come before the first push, so a refusal leaves the stack untouched.
    if (!open_) throw std::logic_error("ClassRegistrar used after End");
    if (isStatic && !statics_) throw std::logic_error(path_ + " has no class table for the static field " + name);
    QOR_LUA_STACK_CHECK(L_, 0);
    // The class table's metatable and the instance metatable keep getters and setters in the same
    // slots, so the code below serves both.
    const int owner = isStatic ? statics_ : meta_;
    const std::string full = path_ + "." + name;
    lua_rawgeti(L_, owner, detail::kGetters);
    // The missing half is stored as false rather than left out. A static field "size" with a
    // getter and no setter gets setters.size = false, and C.size = 1 raises "is read-only" instead
    // of storing a plain value over the field.
    if (getter) PushWrapper(getter, full, style); else lua_pushboolean(L_, 0);
    lua_setfield(L_, -2, name);
    lua_pop(L_, 1);
    lua_rawgeti(L_, owner, detail::kSetters);
    if (setter) PushWrapper(setter, full, style); else lua_pushboolean(L_, 0);
    lua_setfield(L_, -2, name);
    lua_pop(L_, 1);
    if (!isStatic) detail::MembersAdded(L_, meta_, true);
    return *this;
}

void ClassRegistrar::End() {
    if (!open_) return;
    open_ = false;
    // Removes everything above the starting top, including values the caller pushed since. The
    // tables live on through their registry references, and the class table also through its path.
    lua_settop(L_, base_);
}

}  // namespace qor::luart
