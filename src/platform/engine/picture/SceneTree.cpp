/*
 * Builds the scene's text listing by a depth-first walk that appends to one string. SceneTreeText
 * picks the starting objects, AppendObject writes an object's line and then calls itself for the
 * children, and ComponentTypeName supplies each component's label. Nothing is kept between calls,
 * and the objects are only read.
 */
#include "platform/engine/picture/SceneTree.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeindex>
#include <typeinfo>

#include <fmt/format.h>
#include <glm/glm.hpp>

#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/ComponentTypes.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"

namespace qor::engine {
namespace {

// Rounding comes first, so the sign test sees the final text: -0.004 becomes "-0.00" and then
// "0.00", while -0.01 keeps its sign.
std::string Fixed(float v) {
    std::string s = fmt::format("{:.2f}", v);
    if (s == "-0.00") s.erase(0, 1);
    return s;
}

void AppendObject(std::string& out, const SceneObject& o, int level, int depth) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
    out += o.name().empty() ? std::string("(unnamed)") : o.name();
    // The object's own switch is tested first, so one that is off itself reads "inactive" even
    // under an inactive parent.
    const char* state = !o.activeSelf() ? "inactive" : o.activeInHierarchy() ? "active" : "off (parent)";
    const std::string_view layerName = LayerToName(o.layer());
    const std::string layer = layerName.empty() ? std::to_string(o.layer()) : std::string(layerName);
    const glm::vec3 p = o.transform().worldPosition();
    out += fmt::format(" [{}, layer {}, at ({}, {}, {})]", state, layer, Fixed(p.x), Fixed(p.y), Fixed(p.z));
    for (std::size_t i = 0; i < o.componentCount(); ++i) {
        const Component& c = o.component(i);
        out += i == 0 ? " " : ", ";
        out += ComponentTypeName(c);
        if (const auto* collider = dynamic_cast<const Collider*>(&c); collider && collider->isTrigger) out += " (trigger)";
        if (!c.enabled()) out += " (off)";
    }
    out += '\n';
    if (o.childCount() == 0) return;
    // Childless objects have returned by now, so the count is at least 1. With depth 1, a root
    // (level 0) lists its children, and a child (level 1) only counts its own.
    if (depth >= 0 && level >= depth) {
        out.append(static_cast<std::size_t>(level + 1) * 2, ' ');
        out += fmt::format("... ({} {})\n", o.childCount(), o.childCount() == 1 ? "child" : "children");
        return;
    }
    for (std::size_t i = 0; i < o.childCount(); ++i) AppendObject(out, o.child(i), level + 1, depth);
}

}  // namespace

std::string ComponentTypeName(const Component& component) {
    // typeid on a reference to a polymorphic object gives its dynamic type, so the derived
    // component is looked up, not Component.
    const std::type_info& type = typeid(component);
    if (const ComponentTypes::Entry* entry = ComponentTypes::Find(std::type_index(type))) return entry->name;
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. On failure the raw
    // type name is used.
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    if (const std::size_t colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

std::string SceneTreeText(Engine& engine, const SceneObject* root, int depth) {
    std::string out;
    if (root) {
        AppendObject(out, *root, 0, depth);
        return out;
    }
    for (const SceneObject* r : engine.RootObjects()) AppendObject(out, *r, 0, depth);
    return out;
}

}  // namespace qor::engine
