// A class without behaviour that exercises the binding of collection types: a dictionary from
// integer to scene object, a list of scene objects and a fixed array of three.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor {

class ComplexToLuaTypeTest {
public:
    std::map<std::int32_t, engine::Ref<engine::SceneObject>> map;  // empty at construction
    std::vector<engine::Ref<engine::SceneObject>> list;            // empty at construction
    std::array<engine::Ref<engine::SceneObject>, 3> array;         // three empty slots
};

}  // namespace qor
