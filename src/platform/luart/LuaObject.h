// Native objects seen from Lua: the type records of the runtime (native type → Lua class), and
// the userdata box that carries an engine object (a weak Ref that notices when the object is
// gone), a native value object (shared ownership) or a part of an engine object (alive while
// its owner is). The typed Push/Check in LuaValue.h are built on these; wrappers use those.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include <lua.hpp>

#include "platform/engine/scene/Ref.h"

namespace qor::luart {

// Names a native type. std::type_index, so the dynamic class of a polymorphic object can be
// found (typeid(*p)).
using TypeKey = std::type_index;
template <class T>
TypeKey KeyOf() noexcept {
    return TypeKey(typeid(T));
}

// What the runtime knows of one native type. Records live as long as the state; addresses are stable.
struct TypeRecord {
    TypeKey key;                        // the native type
    std::string name;                   // Lua-visible class name (its dotted path), or a
                                        // demangled native name for a type never registered
    const TypeRecord* base = nullptr;   // declared direct base; null: a root
    void* (*upcast)(void*) = nullptr;   // T* → base*, for value objects; null with no base
    int metatableRef = LUA_NOREF;       // registry ref of the instance metatable; LUA_NOREF:
                                        // no members registered (boxes use an ancestor's or the
                                        // bare metatable)
    int classTableRef = LUA_NOREF;      // registry ref of the class table; LUA_NOREF: none
                                        // (members-only classes, declared-only types)
    bool engineObject = false;          // derives from engine::EngineObject
};

namespace detail {
extern const char kBoxTag;  // its address marks a box of this layer (ObjectBox::tag)
}

// The userdata behind every native object in Lua. Valid from creation on (empty), so __gc
// copes with a box that never received its object.
struct ObjectBox {
    enum class Kind : std::uint8_t { Empty, Engine, Value, Part };
    const void* tag = &detail::kBoxTag;         // identifies a box: ToBox compares it, no metatable look-up
    Kind kind = Kind::Empty;
    const TypeRecord* type = nullptr;           // the object's own type (dynamic when known)
    engine::Ref<engine::EngineObject> engine;   // Engine: the object; Part: its owner
    std::uint64_t engineId = 0;                 // Engine: the object's id (identity after it is gone)
    std::shared_ptr<void> value;                // Value: keeps the object alive
    void* ptr = nullptr;                        // Value, Part: the object, as a `type`*
    void* pushed = nullptr;                     // Value: the object as the type it was pushed
                                                // as (what toAny reads)
    std::any (*toAny)(const ObjectBox&) = nullptr;  // the object as a native value (copy when
                                                    // copyable, else its shared_ptr); null: none
};

// --- The runtime's types and boxes, for code that looks at native objects in Lua ---

// The record of `key`, or null when the runtime of L has none.
const TypeRecord* FindTypeRecord(lua_State* L, TypeKey key) noexcept;
// The record of `key`, made on first use (unregistered: a demangled name, no members).
const TypeRecord& TypeRecordOf(lua_State* L, TypeKey key, bool engineObject);

// The box at idx, or null when the value is no native object of this layer: a full userdata of
// a box's size whose first word is the tag (a light userdata has no length).
inline ObjectBox* ToBox(lua_State* L, int idx) noexcept {
    void* mem = lua_touserdata(L, idx);
    if (!mem || lua_rawlen(L, idx) != sizeof(ObjectBox)) return nullptr;
    auto* box = static_cast<ObjectBox*>(mem);
    return box->tag == &detail::kBoxTag ? box : nullptr;
}
// Whether the box's object is still there (Engine, Part: the engine object lives).
bool BoxAlive(const ObjectBox& box) noexcept;
// Message of a gone object: "Cannot use <Class> after it has been released".
std::string ReleasedText(const ObjectBox& box);

namespace detail {

// Records T's direct base (and the upcast) unless already known; used by registration and by
// DeclareType. `base` may be null (a root).
const TypeRecord& DeclareRecord(lua_State* L, TypeKey key, bool engineObject,
                                const TypeRecord* base, void* (*upcast)(void*));

// Pushes a box for an engine object (the cached userdata when this object was pushed before).
void PushEngineBox(lua_State* L, engine::EngineObject& object, const TypeRecord& type,
                   std::any (*toAny)(const ObjectBox&));
// Pushes a box owning `owner`, whose object is `ptr` seen as `type`.
void PushValueBox(lua_State* L, std::shared_ptr<void> owner, void* ptr, const TypeRecord& type,
                  void* pushed, std::any (*toAny)(const ObjectBox&));
// Pushes a box for `part`, a `type` living inside engine object `owner`.
void PushPartBox(lua_State* L, engine::EngineObject& owner, void* part, const TypeRecord& type);

// The box's object as a T (an engine class): a walk of the box's type records comparing keys,
// so no dynamic_cast; null when no record on the way is T's (the caller may still try a
// dynamic_cast, for an object pushed as a base whose own class is unknown).
template <class T>
T* EngineCast(const ObjectBox& box, engine::EngineObject* object) noexcept {
    const TypeKey key = KeyOf<T>();
    for (const TypeRecord* t = box.type; t; t = t->base)
        if (t->key == key) return static_cast<T*>(object);
    return nullptr;
}
// The box's object as a `target`* (walking the declared bases), or null when it is none.
// Value and Part boxes only; engine objects cast with dynamic_cast.
void* CastBox(const ObjectBox& box, const TypeRecord& target) noexcept;
// Whether `type` is `target` or declares it as an ancestor.
bool DerivesFrom(const TypeRecord& type, const TypeRecord& target) noexcept;

// Registration of instance members into the metatable at `meta`: the lookup tables forget what
// they found, and with `fields` (getters or setters added) the lookup mode is chosen again for
// it and, when it is an ancestor, for every class.
void MembersAdded(lua_State* L, int meta, bool fields);
// Links the metatable at `meta` to its nearest registered ancestor's at `ancestor`.
void LinkAncestor(lua_State* L, int meta, int ancestor);

}  // namespace detail

// Tells the runtime that T derives from Base (a class that is never registered, so that the
// ancestor walk of a registered T can go through it to the nearest registered ancestor).
// Registration (ClassRegistrar::Open<T, Base>) does this itself.
template <class T, class Base>
void DeclareType(lua_State* L) {
    const TypeRecord* base = nullptr;
    if constexpr (!std::is_void_v<Base>) {
        static_assert(std::is_base_of_v<Base, T>);
        base = &TypeRecordOf(L, KeyOf<Base>(), std::is_base_of_v<engine::EngineObject, Base>);
    }
    void* (*up)(void*) = nullptr;
    if constexpr (!std::is_void_v<Base>)
        up = [](void* p) -> void* { return static_cast<Base*>(static_cast<T*>(p)); };
    detail::DeclareRecord(L, KeyOf<T>(), std::is_base_of_v<engine::EngineObject, T>, base, up);
}

// Pushes the table kept in the registry under `key` (an address), with weak keys; made on first
// use. May raise Lua's memory error.
void PushWeakKeyedTable(lua_State* L, const void* key);

// The names of the instance fields that can be read on the object at idx (a box of this layer):
// its class's getters and its registered ancestors', each once, in that order. Empty for any
// other value. Reads the metatables only (no getter runs); may raise Lua's memory error.
std::vector<std::string> ReadableFields(lua_State* L, int idx);

}  // namespace qor::luart
