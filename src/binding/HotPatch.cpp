// The hot-patch slots by name, and the script-visible HotPatch table.
#include "binding/HotPatch.h"

#include <algorithm>
#include <map>
#include <vector>

namespace qor::binding {

namespace {

// Name → slot of every patchable operation registered so far (slots are static: they outlive
// any state). Ordered, so Names() is sorted. Registration only queues its classes: the names are
// made the first time a patch is looked up, so a start that patches nothing never builds them.
struct Registered {
    std::map<std::string, PatchSlot*, std::less<>> slots;
    std::vector<const ClassDesc*> queued;  // noted classes whose names are not in `slots` yet, in order
};

Registered& State() {
    static Registered registered;
    return registered;
}

void Record(std::map<std::string, PatchSlot*, std::less<>>& slots, const ClassDesc& desc) {
    const std::string prefix = std::string(desc.path) + ".";
    if (desc.constructorSlot) slots.insert_or_assign(prefix + "__call", desc.constructorSlot);
    for (const MemberDesc& m : desc.members) {
        if (m.kind == MemberKind::Function || m.kind == MemberKind::RawFunction) {
            if (m.slot) slots.insert_or_assign(prefix + m.name, m.slot);
            continue;
        }
        if (m.slot) slots.insert_or_assign(prefix + "get_" + m.name, m.slot);
        if (m.setSlot) slots.insert_or_assign(prefix + "set_" + m.name, m.setSlot);
    }
}

// The names of every class noted so far, a later note of a name replacing an earlier one.
std::map<std::string, PatchSlot*, std::less<>>& Slots() {
    Registered& r = State();
    for (const ClassDesc* desc : r.queued) Record(r.slots, *desc);
    r.queued.clear();
    return r.slots;
}

PatchSlot* Find(std::string_view name) {
    auto& slots = Slots();
    auto it = slots.find(name);
    return it == slots.end() ? nullptr : it->second;
}

}  // namespace

void HotPatch::Note(std::string name, PatchSlot& slot) { Slots().insert_or_assign(std::move(name), &slot); }

void HotPatch::NoteClass(const ClassDesc& desc) {
    Registered& r = State();
    r.queued.push_back(&desc);
    // Registrations that never look a patch up (states made again and again) stay bounded.
    if (r.queued.size() > 4096) Slots();
}

bool HotPatch::Install(std::string_view name, luart::LuaFunctionRef fn) {
    PatchSlot* slot = Find(name);
    if (!slot) return false;
    slot->SetPatch(std::move(fn));
    return true;
}

bool HotPatch::Remove(std::string_view name) {
    PatchSlot* slot = Find(name);
    if (!slot || !slot->installed) return false;
    slot->ClearPatch();
    return true;
}

bool HotPatch::Installed(std::string_view name) {
    const PatchSlot* slot = Find(name);
    return slot && slot->installed;
}

void HotPatch::RemoveAll() {
    for (auto& [name, slot] : Slots()) slot->ClearPatch();
}

std::vector<std::string> HotPatch::Names() {
    std::vector<std::string> out;
    for (const auto& [name, slot] : Slots()) out.push_back(name);
    return out;
}

// --- Lua_HotPatch ---

struct HotPatchTable {};  // the native side of the HotPatch class table: static members only

struct Lua_HotPatch::Fns {
    static int Install_s(lua_State* L) {
        return Form(L, [L] {
            ExpectArgs(L, 2);
            const std::string name = luart::Check<std::string>(L, 1);
            luart::LuaFunctionRef fn = luart::Check<luart::LuaFunctionRef>(L, 2);
            if (!HotPatch::Install(name, std::move(fn)))
                luart::detail::ThrowArg(L, 1, "no native operation named '" + name + "'");
            return 0;
        });
    }
    static int Remove_s(lua_State* L) {
        return Form(L, [L] {
            ExpectArgs(L, 1);
            luart::Push(L, HotPatch::Remove(luart::Check<std::string>(L, 1)));
            return 1;
        });
    }
    static int Installed_s(lua_State* L) {
        return Form(L, [L] {
            ExpectArgs(L, 1);
            luart::Push(L, HotPatch::Installed(luart::Check<std::string>(L, 1)));
            return 1;
        });
    }
};

namespace {
// The facility's own operations cannot be patched (they carry no slot).
constexpr MemberDesc Unpatchable(const char* name, lua_CFunction fn, const char* doc) {
    return {name, MemberKind::Function, kStatic, fn, nullptr, nullptr, nullptr, nullptr, doc};
}
constexpr MemberDesc kHotPatchMembers[] = {
    Unpatchable("Install", &Lua_HotPatch::Fns::Install_s, "(name: text, fn: function)"),
    Unpatchable("Remove", &Lua_HotPatch::Fns::Remove_s, "(name: text) → boolean"),
    Unpatchable("Installed", &Lua_HotPatch::Fns::Installed_s, "(name: text) → boolean"),
};
}  // namespace

const ClassDesc Lua_HotPatch::desc = {
    "HotPatch", "Lua_HotPatch", &typeid(HotPatchTable), nullptr, nullptr, nullptr, nullptr,
    kHotPatchMembers, "replaces native operations by Lua functions (see the top of this page)"};

void Lua_HotPatch::reg(lua_State* L) {
    HotPatch::RemoveAll();
    RegisterClass<HotPatchTable>(L, desc);
}

}  // namespace qor::binding
