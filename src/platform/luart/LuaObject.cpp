// Native objects in Lua: type records, the boxes, their identity cache and their metamethods
// (member lookup through the ancestor chain, equality, text, finalisation).
#include "platform/luart/LuaObject.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaProfile.h"
#include "platform/luart/LuaRuntime_private.h"
#include "platform/luart/LuaStack.h"

namespace qor::luart {

const char detail::kBoxMarker = 0;

namespace detail {

namespace {

std::string Demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string text = status == 0 && out ? out : name;
    std::free(out);
    return text;
}

// Pushes the metatable a box of `type` uses: its own, the nearest ancestor's with members, or
// the bare one.
void PushMetatableFor(lua_State* L, const TypeRecord& type, RuntimeState& rs) {
    for (const TypeRecord* t = &type; t; t = t->base) {
        if (t->metatableRef != LUA_NOREF) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, t->metatableRef);
            return;
        }
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, rs.bareMetaRef);
}

// A new box, valid (empty) before it is filled; metatable set by the caller.
ObjectBox* NewBox(lua_State* L) {
    void* mem = lua_newuserdata(L, sizeof(ObjectBox));
    return new (mem) ObjectBox();
}

// Pushes TypeNameOf(idx) as a Lua string, for the metamethods' error texts (a native failure
// becomes a Lua error: nothing native leaves a metamethod).
void PushTypeName(lua_State* L, int idx) {
    RaiseNative(L, [L, idx] {
        std::string name = TypeNameOf(L, idx);
        lua_pushlstring(L, name.data(), name.size());
        return 0;
    });
}

// --- Metamethods of object metatables ---
// These raise Lua errors: they keep no C++ objects with destructors alive.

// A field accessor as the lookup caches hold it (a userdata whose user value is the checking
// closure, which also owns the name): its wrapper runs in place, without a Lua call.
struct CachedAccessor {
    lua_CFunction wrapper;  // the convention wrapper inside the closure
    const char* name;       // the closure's name ("Class.field"), for argument errors
};

// Pushes a CachedAccessor for the checking closure at idx; false (nothing pushed) when the
// value is no checking closure.
bool PushCachedAccessor(lua_State* L, int idx) {
    const char* name = nullptr;
    const lua_CFunction wrapper = CheckedWrapper(L, idx, &name);
    if (!wrapper) return false;
    new (lua_newuserdata(L, sizeof(CachedAccessor))) CachedAccessor{wrapper, name};
    lua_pushvalue(L, idx);
    lua_setuservalue(L, -2);
    return true;
}

// Runs the CachedAccessor at `idx` with the values at 1..nargs as its arguments (the stack is
// cut to them) and gives its result count, raising its error text like the checking closure.
// While the profiler runs, the closure is called instead (it takes the sample).
int RunCached(lua_State* L, int idx, int nargs) {
    const auto* acc = static_cast<const CachedAccessor*>(lua_touserdata(L, idx));
    LuaRuntime* rt = LuaRuntime::From(L);
    if (!rt || Profiler::on()) {
        lua_getuservalue(L, idx);
        for (int i = 1; i <= nargs; ++i) lua_pushvalue(L, i);
        lua_call(L, nargs, 1);
        return 1;
    }
    const lua_CFunction wrapper = acc->wrapper;
    RuntimeState& rs = rt->internals();
    const char* outer = rs.accessorName;
    rs.accessorName = acc->name;
    lua_settop(L, nargs);
    const int n = wrapper(L);  // never raises: failures come back as `false, text`
    rs.accessorName = outer;
    return CheckedResults(L, n);
}

// Registry key of the weak-keyed set of metatables that hold lookup caches.
const char kCachedMetas = 0;

// Gives the metatable at `meta` an empty cache in `slot`, pushed, and notes it in the set.
void NewCache(lua_State* L, int meta, lua_Integer slot) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCachedMetas) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "k");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kCachedMetas);
    }
    lua_pushvalue(L, meta);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawseti(L, meta, slot);
}

// Looks `key` (at 2) up for the object at 1: first the metatable's cache of resolved members,
// then through the chain of metatables (at each: getters, then functions). A getter is called
// with the object, false raises, an instance function is returned; both are cached.
int ObjectIndex(lua_State* L) {
    lua_settop(L, 2);
    if (!lua_getmetatable(L, 1)) return 0;  // 3: the object's metatable
    if (lua_rawgeti(L, 3, kResolved) != LUA_TTABLE) {  // 4: the cache
        lua_pop(L, 1);
        NewCache(L, 3, kResolved);
    }
    lua_pushvalue(L, 2);
    switch (lua_rawget(L, 4)) {  // 5
        case LUA_TFUNCTION: return 1;
        case LUA_TUSERDATA: return RunCached(L, 5, 1);
        default: lua_pop(L, 1);
    }
    lua_pushvalue(L, 3);  // 5: the metatable walked
    while (true) {
        lua_rawgeti(L, 5, kGetters);
        lua_pushvalue(L, 2);
        const int getter = lua_rawget(L, -2);  // 7
        if (getter == LUA_TFUNCTION) {
            if (!PushCachedAccessor(L, 7)) {
                lua_pushvalue(L, 1);
                lua_call(L, 1, 1);
                return 1;
            }
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 8);
            lua_rawset(L, 4);
            return RunCached(L, 8, 1);
        }
        if (getter == LUA_TBOOLEAN) {
            PushTypeName(L, 1);
            return luaL_error(L, "field '%s' of %s is write-only", lua_tostring(L, 2), lua_tostring(L, -1));
        }
        lua_pop(L, 2);
        lua_rawgeti(L, 5, kMethods);
        lua_pushvalue(L, 2);
        if (lua_rawget(L, -2) != LUA_TNIL) {
            if (lua_type(L, -1) == LUA_TFUNCTION) {
                lua_pushvalue(L, 2);
                lua_pushvalue(L, -2);
                lua_rawset(L, 4);
            }
            return 1;
        }
        lua_pop(L, 2);
        lua_rawgeti(L, 5, kParent);
        if (lua_isnil(L, -1)) return 1;  // nil: no such member
        lua_replace(L, 5);
    }
}

// obj[key] = value: the cached setter, else the chain of metatables' setters (cached when
// found); a read-only field or an unknown key raises.
int ObjectNewIndex(lua_State* L) {
    lua_settop(L, 3);
    if (!lua_getmetatable(L, 1)) return 0;  // 4
    if (lua_rawgeti(L, 4, kResolvedSetters) != LUA_TTABLE) {  // 5: the cache
        lua_pop(L, 1);
        NewCache(L, 4, kResolvedSetters);
    }
    lua_pushvalue(L, 2);
    if (lua_rawget(L, 5) == LUA_TUSERDATA) {  // 6
        lua_copy(L, 3, 2);  // the setter takes (object, value)
        RunCached(L, 6, 2);
        return 0;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, 4);  // 6: the metatable walked
    while (true) {
        lua_rawgeti(L, 6, kSetters);
        lua_pushvalue(L, 2);
        const int setter = lua_rawget(L, -2);  // 8
        if (setter == LUA_TFUNCTION) {
            if (!PushCachedAccessor(L, 8)) {
                lua_pushvalue(L, 1);
                lua_pushvalue(L, 3);
                lua_call(L, 2, 0);
                return 0;
            }
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 9);
            lua_rawset(L, 5);
            lua_copy(L, 3, 2);
            RunCached(L, 9, 2);
            return 0;
        }
        if (setter == LUA_TBOOLEAN) break;
        lua_pop(L, 2);
        lua_rawgeti(L, 6, kParent);
        if (lua_isnil(L, -1)) {
            const char* key = luaL_tolstring(L, 2, nullptr);
            PushTypeName(L, 1);
            return luaL_error(L, "%s has no field '%s'", lua_tostring(L, -1), key);
        }
        lua_replace(L, 6);
    }
    PushTypeName(L, 1);
    return luaL_error(L, "field '%s' of %s is read-only", lua_tostring(L, 2), lua_tostring(L, -1));
}

// Releases the box's object and leaves the box released but valid: a finaliser that runs later
// in the same collection (or at close), or a script that kept the box, then gets "Cannot use
// <Class> after it has been released" instead of freed memory. The box keeps its kind, class and
// identity; an empty box holds nothing, so Lua may free it without a destructor.
int ObjectGc(lua_State* L) {
    ObjectBox* box = ToBox(L, 1);
    if (!box) return 0;
    ObjectBox owned = std::move(*box);  // released when this returns, after the box is empty
    box->engine = nullptr;
    box->value.reset();
    box->ptr = nullptr;
    box->pushed = nullptr;
    box->toAny = nullptr;
    return 0;
}

bool SameObject(const ObjectBox& a, const ObjectBox& b) noexcept {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case ObjectBox::Kind::Engine: return a.engineId == b.engineId;
        case ObjectBox::Kind::Value:
            return !a.value.owner_before(b.value) && !b.value.owner_before(a.value) &&
                   CastBox(b, *a.type) == a.ptr;
        case ObjectBox::Kind::Part: return a.engineId == b.engineId && a.ptr == b.ptr;
        case ObjectBox::Kind::Empty: return &a == &b;
    }
    return false;
}

int ObjectEq(lua_State* L) {
    const ObjectBox* a = ToBox(L, 1);
    const ObjectBox* b = ToBox(L, 2);
    lua_pushboolean(L, a && b && SameObject(*a, *b));
    return 1;
}

int ObjectToString(lua_State* L) {
    const ObjectBox* box = ToBox(L, 1);
    if (!box || !box->type) {
        lua_pushfstring(L, "object: %p", lua_topointer(L, 1));
    } else if (!BoxAlive(*box)) {
        lua_pushfstring(L, "%s (released)", box->type->name.c_str());
    } else {
        lua_pushfstring(L, "%s: %p", box->type->name.c_str(), lua_topointer(L, 1));
    }
    return 1;
}

// Fills the box and gives it its metatable; the box is at the top.
void FinishBox(lua_State* L, const TypeRecord& type) {
    PushMetatableFor(L, type, StateOf(L));
    lua_setmetatable(L, -2);
}

// Pushes the cached box for `key` (at the top; popped) if it is one of `type`; else pushes
// nothing and gives false.
bool PushCached(lua_State* L, RuntimeState& rs, const TypeRecord& type) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, rs.cacheRef);  // key, cache
    lua_pushvalue(L, -2);
    lua_rawget(L, -2);  // key, cache, box?
    if (const ObjectBox* hit = ToBox(L, -1); hit && hit->type == &type && BoxAlive(*hit)) {
        lua_replace(L, -3);
        lua_pop(L, 1);
        return true;
    }
    lua_pop(L, 2);  // key
    return false;
}

// Stores the box at the top under the key just below it, and leaves the box alone.
void StoreCached(lua_State* L, RuntimeState& rs) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, rs.cacheRef);  // key, box, cache
    lua_pushvalue(L, -3);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    lua_remove(L, -2);
}

}  // namespace

const TypeRecord* FindType(lua_State* L, TypeKey key) noexcept {
    LuaRuntime* rt = LuaRuntime::From(L);
    if (!rt) return nullptr;
    auto& types = rt->internals().types;
    auto it = types.find(key);
    return it == types.end() ? nullptr : it->second.get();
}

const TypeRecord& TypeOf(lua_State* L, TypeKey key, bool engineObject) {
    auto& types = StateOf(L).types;
    auto it = types.find(key);
    if (it != types.end()) return *it->second;
    auto record = std::make_unique<TypeRecord>(TypeRecord{key, Demangle(key.name())});
    record->engineObject = engineObject;
    return *types.emplace(key, std::move(record)).first->second;
}

const TypeRecord& DeclareRecord(lua_State* L, TypeKey key, bool engineObject,
                                const TypeRecord* base, void* (*upcast)(void*)) {
    auto& record = const_cast<TypeRecord&>(TypeOf(L, key, engineObject));
    if (!record.base && base) {
        record.base = base;
        record.upcast = upcast;
    }
    return record;
}

void PushEngineBox(lua_State* L, engine::EngineObject& object, const TypeRecord& type,
                   std::any (*toAny)(const ObjectBox&)) {
    QOR_LUA_STACK_CHECK(L, 1);
    RuntimeState& rs = StateOf(L);
    lua_pushinteger(L, static_cast<lua_Integer>(object.id()));
    if (PushCached(L, rs, type)) return;
    ObjectBox* box = NewBox(L);
    box->kind = ObjectBox::Kind::Engine;
    box->type = &type;
    box->engine = engine::Ref<engine::EngineObject>(&object);
    box->engineId = object.id();
    box->toAny = toAny;
    FinishBox(L, type);
    StoreCached(L, rs);
}

void PushValueBox(lua_State* L, std::shared_ptr<void> owner, void* ptr, const TypeRecord& type,
                  void* pushed, std::any (*toAny)(const ObjectBox&)) {
    QOR_LUA_STACK_CHECK(L, 1);
    RuntimeState& rs = StateOf(L);
    lua_pushlightuserdata(L, ptr);
    if (PushCached(L, rs, type)) return;
    ObjectBox* box = NewBox(L);
    box->kind = ObjectBox::Kind::Value;
    box->type = &type;
    box->value = std::move(owner);
    box->ptr = ptr;
    box->pushed = pushed;
    box->toAny = toAny;
    FinishBox(L, type);
    StoreCached(L, rs);
}

void PushPartBox(lua_State* L, engine::EngineObject& owner, void* part, const TypeRecord& type) {
    QOR_LUA_STACK_CHECK(L, 1);
    ObjectBox* box = NewBox(L);
    box->kind = ObjectBox::Kind::Part;
    box->type = &type;
    box->engine = engine::Ref<engine::EngineObject>(&owner);
    box->engineId = owner.id();
    box->ptr = part;
    box->pushed = part;
    FinishBox(L, type);
}

ObjectBox* ToBox(lua_State* L, int idx) noexcept {
    if (lua_type(L, idx) != LUA_TUSERDATA) return nullptr;
    void* mem = lua_touserdata(L, idx);
    if (!lua_getmetatable(L, idx)) return nullptr;
    lua_rawgeti(L, -1, kMarker);
    const bool ours = lua_touserdata(L, -1) == &kBoxMarker;
    lua_pop(L, 2);
    return ours ? static_cast<ObjectBox*>(mem) : nullptr;
}

bool BoxAlive(const ObjectBox& box) noexcept {
    switch (box.kind) {
        case ObjectBox::Kind::Engine:
        case ObjectBox::Kind::Part: return !box.engine.gone();
        case ObjectBox::Kind::Value: return box.ptr != nullptr;
        case ObjectBox::Kind::Empty: return false;
    }
    return false;
}

void* CastBox(const ObjectBox& box, const TypeRecord& target) noexcept {
    if (box.kind != ObjectBox::Kind::Value && box.kind != ObjectBox::Kind::Part) return nullptr;
    if (!BoxAlive(box)) return nullptr;
    void* p = box.ptr;
    for (const TypeRecord* t = box.type; t; t = t->base) {
        if (t == &target) return p;
        if (!t->upcast) return nullptr;
        p = t->upcast(p);
    }
    return nullptr;
}

bool DerivesFrom(const TypeRecord& type, const TypeRecord& target) noexcept {
    for (const TypeRecord* t = &type; t; t = t->base)
        if (t == &target) return true;
    return false;
}

std::string ReleasedText(const ObjectBox& box) {
    return "Cannot use " + (box.type ? box.type->name : std::string("object")) +
           " after it has been released";
}

void DropResolvedCaches(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 0);
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCachedMetas) != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        lua_pop(L, 1);
        for (lua_Integer slot : {kResolved, kResolvedSetters}) {
            lua_pushnil(L);
            lua_rawseti(L, -2, slot);
        }
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kCachedMetas);
}

const char* InPlaceAccessorName(lua_State* L, int idx) noexcept {
    const lua_CFunction fn = lua_tocfunction(L, idx);
    if (fn != &ObjectIndex && fn != &ObjectNewIndex) return nullptr;
    LuaRuntime* rt = LuaRuntime::From(L);
    return rt ? rt->internals().accessorName : nullptr;
}

void NewObjectMetatable(lua_State* L, std::string_view name) {
    QOR_LUA_STACK_CHECK(L, 1);
    lua_createtable(L, 9, 7);  // the integer slots, the metamethods
    lua_pushlightuserdata(L, const_cast<char*>(&kBoxMarker));
    lua_rawseti(L, -2, kMarker);
    for (lua_Integer slot : {kGetters, kSetters, kMethods}) {
        lua_newtable(L);
        lua_rawseti(L, -2, slot);
    }
    lua_pushlstring(L, name.data(), name.size());
    lua_setfield(L, -2, "__name");
    lua_pushcfunction(L, &ObjectIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &ObjectNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, &ObjectGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, &ObjectEq);
    lua_setfield(L, -2, "__eq");
    lua_pushcfunction(L, &ObjectToString);
    lua_setfield(L, -2, "__tostring");
    lua_pushliteral(L, "object");
    lua_setfield(L, -2, "__metatable");  // scripts cannot replace or read the layout
}

}  // namespace detail

}  // namespace qor::luart
