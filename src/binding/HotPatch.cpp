// The hot-patch slots by name (the script-visible HotPatch table is bound in Lua_binding.cpp).
#include "binding/HotPatch.h"

#include <algorithm>
#include <map>

namespace qor::binding {

namespace {

// Name → slot of every patchable operation registered so far (slots are static: they outlive
// any state). Ordered, so Names() is sorted.
std::map<std::string, PatchSlot*, std::less<>>& Slots() {
    static std::map<std::string, PatchSlot*, std::less<>> slots;
    return slots;
}

PatchSlot* Find(std::string_view name) {
    auto& slots = Slots();
    auto it = slots.find(name);
    return it == slots.end() ? nullptr : it->second;
}

}  // namespace

void HotPatch::Note(std::string name, PatchSlot& slot) { Slots().insert_or_assign(std::move(name), &slot); }

bool HotPatch::Install(std::string_view name, luart::LuaFunctionRef fn) {
    PatchSlot* slot = Find(name);
    if (!slot) return false;
    slot->fn = std::move(fn);
    slot->installed = slot->fn.valid();
    return true;
}

bool HotPatch::Remove(std::string_view name) {
    PatchSlot* slot = Find(name);
    if (!slot || !slot->installed) return false;
    slot->installed = false;
    slot->fn.Reset();
    return true;
}

bool HotPatch::Installed(std::string_view name) {
    const PatchSlot* slot = Find(name);
    return slot && slot->installed;
}

void HotPatch::RemoveAll() {
    for (auto& [name, slot] : Slots()) {
        slot->installed = false;
        slot->fn.Reset();
    }
}

std::vector<std::string> HotPatch::Names() {
    std::vector<std::string> out;
    for (const auto& [name, slot] : Slots()) out.push_back(name);
    return out;
}

}  // namespace qor::binding
