// The scene as an indented text for people: one line per object, children two spaces deeper,
// in the engine's order (scene roots, then persistent roots; children in order of attachment).
// A line reads
//   name [active|inactive|off (parent), layer L, at (x, y, z)] Comp1, Comp2 (off), ...
// "inactive" is the object's own switch off; "off (parent)" is an object switched on under an
// inactive ancestor. The layer is its name, or its number when unnamed. The position is the
// world position with 2 decimals. Components go by their registered names (ComponentTypes),
// else by their C++ class name without namespaces; a disabled one is marked "(off)", a trigger
// collider "(trigger)". Past `depth` levels (0: the roots alone) an object's children are
// counted instead: "  ... (N children)". The console's scene() prints it.
#pragma once

#include <string>

namespace qor::engine {

class Engine;
class SceneObject;

// The tree under every root of `engine` (`root` null) or under `root` alone. depth < 0: all.
std::string SceneTreeText(Engine& engine, const SceneObject* root = nullptr, int depth = -1);

// The name a component goes by in that text.
class Component;
std::string ComponentTypeName(const Component& component);

}  // namespace qor::engine
