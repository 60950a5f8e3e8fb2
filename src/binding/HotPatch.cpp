// The hot-patch slots by name (the script-visible HotPatch table is bound in Lua_binding.cpp).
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

// Null for a name that was not noted, so a caller has to test the result before touching the slot.
PatchSlot* Find(std::string_view name) {
    auto& slots = Slots();
    auto it = slots.find(name);
    return it == slots.end() ? nullptr : it->second;
}

}  // namespace

// insert_or_assign makes the latest slot win: noting the same name and slot again, as a second
// registration would, leaves one unchanged entry.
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

}  // namespace qor::binding
