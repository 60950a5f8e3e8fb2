// Native objects in Lua: type records, the boxes, their identity cache and their metamethods
// (member lookup through the ancestor chain, equality, text, finalisation).
#include "platform/luart/LuaObject.h"

#include <algorithm>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaProfile.h"
#include "platform/luart/LuaRegistrar.h"
#include "platform/luart/LuaRuntime_private.h"
#include "platform/luart/LuaStack.h"

namespace qor::luart {

const char detail::kBoxMarker = 0;
const char detail::kBoxTag = 0;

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

// A field accessor as the lookup tables hold it (a userdata whose user value is the wrapper's
// closure, which also owns the name): its wrapper runs in place, without a Lua call.
struct CachedAccessor {
    lua_CFunction wrapper;  // the wrapper inside the closure
    const char* name;       // the closure's name ("Class.field"), for argument errors
    bool direct;            // raises its own errors (else: checked, `true, value` / `false, text`)
};

// Pushes a CachedAccessor for the wrapper closure at idx; false (nothing pushed) when the value
// is no wrapper closure of this layer.
bool PushCachedAccessor(lua_State* L, int idx) {
    const char* name = nullptr;
    bool direct = false;
    const lua_CFunction wrapper = WrapperOf(L, idx, &name, &direct);
    if (!wrapper) return false;
    idx = lua_absindex(L, idx);
    new (lua_newuserdata(L, sizeof(CachedAccessor))) CachedAccessor{wrapper, name, direct};
    lua_pushvalue(L, idx);
    lua_setuservalue(L, -2);
    return true;
}

// Names the accessor that runs in place while it runs (argument errors name it), also when a
// Lua error unwinds it.
class AccessorScope {
public:
    AccessorScope(RuntimeState& rs, const char* name) noexcept : rs_(rs), outer_(rs.accessorName) {
        rs.accessorName = name;
    }
    ~AccessorScope() { rs_.accessorName = outer_; }
    AccessorScope(const AccessorScope&) = delete;
    AccessorScope& operator=(const AccessorScope&) = delete;

private:
    RuntimeState& rs_;
    const char* outer_;
};

// Runs the CachedAccessor at `idx` with the values at 1..nargs as its arguments (the stack is
// cut to them) and gives its result count; a failure is raised with its text. While a
// profiler counts, the closure is called instead (it takes the sample); while a trace runs, the
// sample is taken here.
int RunCached(lua_State* L, int idx, int nargs) {
    const auto* acc = static_cast<const CachedAccessor*>(lua_touserdata(L, idx));
    LuaRuntime* rt = LuaRuntime::From(L);
    if (!rt || Profiler::counting()) [[unlikely]] {
        lua_getuservalue(L, idx);
        for (int i = 1; i <= nargs; ++i) lua_pushvalue(L, i);
        lua_call(L, nargs, nargs == 1 ? 1 : 0);
        return nargs == 1 ? 1 : 0;
    }
    const lua_CFunction wrapper = acc->wrapper;
    const bool direct = acc->direct;
    AccessorScope scope(rt->internals(), acc->name);
    ProfileSample sample(acc->name);
    lua_settop(L, nargs);
    const int n = wrapper(L);
    return direct ? n : CheckedResults(L, n);
}

// Registry key of the weak-keyed set of every instance metatable (their lookup tables are
// cleared and their lookup mode chosen again when members are added).
const char kInstanceMetas = 0;

// Layout of a metatable's resolved table R (at kResolved): name → instance function, a getter's
// CachedAccessor, or false (write-only), filled on first use from the chain. R's own metatable:
enum ResolvedSlot : lua_Integer {
    kResolvedOwner = 1,  // the instance metatable R belongs to
    kIndexClosure = 2,   // the metatable's __index closure (ObjectIndex over R) for fields mode
    kIsAncestor = 3,     // true once another class's metatable links to this one
};

// Registry key: true once a lookup table has been filled since they were last cleared (so that
// registering members before any lookup clears nothing).
const char kCachesUsed = 0;

// Stores value (top, popped) under key (below it, popped) in the lookup table `table`.
void Remember(lua_State* L, int table) {
    lua_rawset(L, table);
    lua_pushboolean(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kCachesUsed);
}

// Walks the chain from the metatable at `meta` for `key` (at `key`): pushes the getter (checked
// or direct closure), false (write-only) or the instance function found first, and gives its
// kind: 'g' a getter, 'w' write-only, 'f' a function, 0 nothing (nothing pushed).
char FindMember(lua_State* L, int meta, int key) {
    lua_pushvalue(L, meta);  // the metatable walked
    while (true) {
        lua_rawgeti(L, -1, kGetters);
        lua_pushvalue(L, key);
        const int getter = lua_rawget(L, -2);
        if (getter == LUA_TFUNCTION || getter == LUA_TBOOLEAN) {
            lua_replace(L, -3);
            lua_pop(L, 1);
            return getter == LUA_TFUNCTION ? 'g' : 'w';
        }
        lua_pop(L, 2);
        lua_rawgeti(L, -1, kMethods);
        lua_pushvalue(L, key);
        if (lua_rawget(L, -2) != LUA_TNIL) {
            lua_replace(L, -3);
            lua_pop(L, 1);
            return 'f';
        }
        lua_pop(L, 2);
        lua_rawgeti(L, -1, kParent);
        lua_remove(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            return 0;
        }
    }
}

// R[key] in table mode (no getters anywhere in the chain), called for keys R does not hold yet
// with (R, key): the chain's instance function, stored in R; nil for anything else.
int FillMember(lua_State* L) {
    lua_settop(L, 2);
    lua_getmetatable(L, 1);
    lua_rawgeti(L, 3, kResolvedOwner);  // 4: the instance metatable
    if (FindMember(L, 4, 2) != 'f') return 0;  // a getter appears only with a mode change
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -2);
        Remember(L, 1);
    }
    return 1;
}

// obj[key] in fields mode (upvalue 1: R): R's entry (a function is returned, a getter runs in
// place, false raises); else through the chain, and R remembers what was found.
int ObjectIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    switch (lua_rawget(L, lua_upvalueindex(1))) {  // 3
        case LUA_TFUNCTION: return 1;
        case LUA_TUSERDATA: return RunCached(L, 3, 1);
        case LUA_TNIL: break;
        default: {  // false: write-only
            PushTypeName(L, 1);
            return luaL_error(L, "field '%s' of %s is write-only", lua_tostring(L, 2), lua_tostring(L, -1));
        }
    }
    lua_settop(L, 2);
    if (!lua_getmetatable(L, 1)) return 0;  // 3
    switch (FindMember(L, 3, 2)) {          // 4
        case 'g':
            if (!PushCachedAccessor(L, 4)) {  // a plain function as getter: called as it is
                lua_pushvalue(L, 1);
                lua_call(L, 1, 1);
                return 1;
            }
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 5);
            Remember(L, lua_upvalueindex(1));
            return RunCached(L, 5, 1);
        case 'w':
            lua_pushvalue(L, 2);
            lua_pushboolean(L, 0);
            Remember(L, lua_upvalueindex(1));
            PushTypeName(L, 1);
            return luaL_error(L, "field '%s' of %s is write-only", lua_tostring(L, 2), lua_tostring(L, -1));
        case 'f':
            if (lua_type(L, 4) == LUA_TFUNCTION) {
                lua_pushvalue(L, 2);
                lua_pushvalue(L, 4);
                Remember(L, lua_upvalueindex(1));
            }
            return 1;
        default: return 0;  // nil: no such member
    }
}

// obj[key] = value (upvalue 1: the setters' table S): S's in-place accessor, else the chain's
// setters (remembered in S when found); a read-only field or an unknown key raises.
int ObjectNewIndex(lua_State* L) {
    lua_settop(L, 3);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TUSERDATA) {  // 4
        lua_copy(L, 3, 2);  // the setter takes (object, value)
        RunCached(L, 4, 2);
        return 0;
    }
    lua_settop(L, 3);
    if (!lua_getmetatable(L, 1)) return 0;  // 4
    lua_pushvalue(L, 4);  // 5: the metatable walked
    while (true) {
        lua_rawgeti(L, 5, kSetters);
        lua_pushvalue(L, 2);
        const int setter = lua_rawget(L, -2);  // 7
        if (setter == LUA_TFUNCTION) {
            if (!PushCachedAccessor(L, 7)) {
                lua_pushvalue(L, 1);
                lua_pushvalue(L, 3);
                lua_call(L, 2, 0);
                return 0;
            }
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 8);
            Remember(L, lua_upvalueindex(1));
            lua_copy(L, 3, 2);
            RunCached(L, 8, 2);
            return 0;
        }
        if (setter == LUA_TBOOLEAN) break;
        lua_pop(L, 2);
        lua_rawgeti(L, 5, kParent);
        if (lua_isnil(L, -1)) {
            // Built by concatenation: a key holding a NUL byte is shown whole.
            luaL_where(L, 1);
            PushTypeName(L, 1);
            lua_pushliteral(L, " has no field '");
            luaL_tolstring(L, 2, nullptr);
            lua_pushliteral(L, "'");
            lua_concat(L, 5);
            return lua_error(L);
        }
        lua_replace(L, 5);
    }
    PushTypeName(L, 1);
    return luaL_error(L, "field '%s' of %s is read-only", lua_tostring(L, 2), lua_tostring(L, -1));
}

// Empties the table at idx in place (its identity is held by closures and metatables).
void ClearTable(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, idx);
    }
}

// Whether any metatable of the chain from the one at `meta` has instance getters.
bool ChainHasGetters(lua_State* L, int meta) {
    lua_pushvalue(L, meta);  // the metatable walked
    while (lua_istable(L, -1)) {
        if (lua_rawgeti(L, -1, kGetters) == LUA_TTABLE) {
            lua_pushnil(L);
            if (lua_next(L, -2)) {
                lua_pop(L, 4);
                return true;
            }
        }
        lua_pop(L, 1);
        lua_rawgeti(L, -1, kParent);
        lua_remove(L, -2);
    }
    lua_pop(L, 1);
    return false;
}

// Sets the metatable at `meta` to look members up through its resolved table: the table itself
// as __index when no getters exist in the chain (methods by plain table lookup), else the
// closure that runs getters in place.
void ChooseLookup(lua_State* L, int meta) {
    meta = lua_absindex(L, meta);
    lua_rawgeti(L, meta, kResolved);
    if (ChainHasGetters(L, meta)) {
        lua_getmetatable(L, -1);
        lua_rawgeti(L, -1, kIndexClosure);
        lua_setfield(L, meta, "__index");
        lua_pop(L, 2);
    } else {
        lua_setfield(L, meta, "__index");
    }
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
            if (!a.value || !b.value) return &a == &b;  // a released box is only itself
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

}  // namespace detail

const TypeRecord* FindTypeRecord(lua_State* L, TypeKey key) noexcept {
    LuaRuntime* rt = LuaRuntime::From(L);
    if (!rt) return nullptr;
    auto& types = rt->internals().types;
    auto it = types.find(key);
    return it == types.end() ? nullptr : it->second.get();
}

const TypeRecord& TypeRecordOf(lua_State* L, TypeKey key, bool engineObject) {
    auto& types = detail::StateOf(L).types;
    auto it = types.find(key);
    if (it != types.end()) return *it->second;
    auto record = std::make_unique<TypeRecord>(TypeRecord{key, detail::Demangle(key.name())});
    record->engineObject = engineObject;
    return *types.emplace(key, std::move(record)).first->second;
}

namespace detail {

const TypeRecord& DeclareRecord(lua_State* L, TypeKey key, bool engineObject,
                                const TypeRecord* base, void* (*upcast)(void*)) {
    auto& record = const_cast<TypeRecord&>(TypeRecordOf(L, key, engineObject));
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

}  // namespace detail

bool BoxAlive(const ObjectBox& box) noexcept {
    switch (box.kind) {
        case ObjectBox::Kind::Engine:
        case ObjectBox::Kind::Part: return !box.engine.gone();
        case ObjectBox::Kind::Value: return box.ptr != nullptr;
        case ObjectBox::Kind::Empty: return false;
    }
    return false;
}

namespace detail {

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

}  // namespace detail

std::string ReleasedText(const ObjectBox& box) {
    return "Cannot use " + (box.type ? box.type->name : std::string("object")) +
           " after it has been released";
}

namespace detail {

namespace {

// Calls fn(L) with each instance metatable at the top of the stack.
template <class Fn>
void ForEachInstanceMeta(lua_State* L, Fn&& fn) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kInstanceMetas) != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        lua_pop(L, 1);
        fn(L);
    }
    lua_pop(L, 1);
}

void ClearCaches(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCachesUsed) == LUA_TNIL) {
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    ForEachInstanceMeta(L, [](lua_State* L) {
        for (lua_Integer slot : {kResolved, kResolvedSetters}) {
            lua_rawgeti(L, -1, slot);
            ClearTable(L, -1);
            lua_pop(L, 1);
        }
    });
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kCachesUsed);
}

// Whether the metatable at idx is an ancestor of another registered class's.
bool IsAncestor(lua_State* L, int idx) {
    lua_rawgeti(L, idx, kResolved);
    lua_getmetatable(L, -1);
    const bool ancestor = lua_rawgeti(L, -1, kIsAncestor) != LUA_TNIL;
    lua_pop(L, 3);
    return ancestor;
}

}  // namespace

void DropResolvedCaches(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 0);
    ClearCaches(L);
    ForEachInstanceMeta(L, [](lua_State* L) { ChooseLookup(L, -1); });
}

void MembersAdded(lua_State* L, int meta, bool fields) {
    QOR_LUA_STACK_CHECK(L, 0);
    meta = lua_absindex(L, meta);
    ClearCaches(L);
    if (!fields) return;  // the lookup mode depends on fields only
    if (IsAncestor(L, meta)) {
        ForEachInstanceMeta(L, [](lua_State* L) { ChooseLookup(L, -1); });
    } else {
        ChooseLookup(L, meta);
    }
}

void LinkAncestor(lua_State* L, int meta, int ancestor) {
    QOR_LUA_STACK_CHECK(L, 0);
    meta = lua_absindex(L, meta);
    ancestor = lua_absindex(L, ancestor);
    lua_pushvalue(L, ancestor);
    lua_rawseti(L, meta, kParent);
    lua_rawgeti(L, ancestor, kResolved);
    lua_getmetatable(L, -1);
    lua_pushboolean(L, 1);
    lua_rawseti(L, -2, kIsAncestor);
    lua_pop(L, 2);
    MembersAdded(L, meta, true);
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
    const int meta = lua_gettop(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kBoxMarker));
    lua_rawseti(L, meta, kMarker);
    for (lua_Integer slot : {kGetters, kSetters, kMethods}) {
        lua_newtable(L);
        lua_rawseti(L, meta, slot);
    }
    // The resolved table R, its metatable, and the fields-mode __index closure over R.
    lua_newtable(L);  // R
    lua_createtable(L, 3, 1);
    lua_pushvalue(L, meta);
    lua_rawseti(L, -2, kResolvedOwner);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, &ObjectIndex, 1);
    lua_rawseti(L, -2, kIndexClosure);
    lua_pushcfunction(L, &FillMember);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawseti(L, meta, kResolved);
    lua_setfield(L, meta, "__index");  // table mode until getters appear (ChooseLookup)
    // The setters' table S and __newindex over it.
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawseti(L, meta, kResolvedSetters);
    lua_pushcclosure(L, &ObjectNewIndex, 1);
    lua_setfield(L, meta, "__newindex");
    lua_pushlstring(L, name.data(), name.size());
    lua_setfield(L, meta, "__name");
    lua_pushcfunction(L, &ObjectGc);
    lua_setfield(L, meta, "__gc");
    lua_pushcfunction(L, &ObjectEq);
    lua_setfield(L, meta, "__eq");
    lua_pushcfunction(L, &ObjectToString);
    lua_setfield(L, meta, "__tostring");
    lua_pushliteral(L, "object");
    lua_setfield(L, meta, "__metatable");  // scripts cannot replace or read the layout
    // Noted in the set of instance metatables (weak keys: it goes with its state's registry).
    PushWeakKeyedTable(L, &kInstanceMetas);
    lua_pushvalue(L, meta);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

}  // namespace detail

std::vector<std::string> ReadableFields(lua_State* L, int idx) {
    QOR_LUA_STACK_CHECK(L, 0);
    std::vector<std::string> names;
    if (!ToBox(L, idx) || !lua_getmetatable(L, idx)) return names;
    luaL_checkstack(L, 6, "the object's fields");
    while (lua_istable(L, -1)) {
        if (lua_rawgeti(L, -1, detail::kMarker) != LUA_TLIGHTUSERDATA ||
            lua_touserdata(L, -1) != &detail::kBoxMarker) {
            lua_pop(L, 1);
            break;
        }
        lua_pop(L, 1);
        if (lua_rawgeti(L, -1, detail::kGetters) == LUA_TTABLE) {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0) {
                if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
                    std::string name = lua_tostring(L, -2);
                    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
                }
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        lua_rawgeti(L, -1, detail::kParent);
        lua_remove(L, -2);
    }
    lua_pop(L, 1);
    return names;
}

void PushWeakKeyedTable(lua_State* L, const void* key) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

}  // namespace qor::luart
