// The component classes that can be made by type alone: each registered class with its name, a
// test for "is one" (a dynamic_cast, so subclasses match) and, when the class has a public
// constructor without arguments, a factory. What adds components from data or scripts uses it.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {

class ComponentTypes {
public:
    struct Entry {
        std::type_index type;
        std::string name;                        // as the class is known to its users
        bool (*is)(const Component&);            // whether a component is one (or derives from it)
        Component& (*create)(SceneObject&);      // adds one as SceneObject::Add<T> does; null:
                                                 // the class needs constructor arguments
    };

    // Registers T under `name`; again for the same T: the name is updated. Registration happens
    // on the engine's thread (as the scripts' class registration does).
    template <class T>
        requires std::derived_from<T, Component>
    static void Register(std::string name) {
        Component& (*create)(SceneObject&) = nullptr;
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
            create = [](SceneObject& o) -> Component& { return o.Add<T>(); };
        Put(Entry{std::type_index(typeid(T)), std::move(name),
                  [](const Component& c) {
                      if constexpr (std::is_same_v<T, Component>)
                          return true;  // every component is one
                      else
                          return dynamic_cast<const T*>(&c) != nullptr;
                  },
                  create});
    }

    // The entry of `type`, or null when it is not registered. Entries stay where they are.
    static const Entry* Find(std::type_index type);
    // Every entry, in order of first registration.
    static std::vector<const Entry*> All();

    // Adds a component of a registered type to `object`; the engine then makes OnCreated as
    // for SceneObject::Add. Throws PlatformError (InvalidArgument) for a type that is not
    // registered or has no factory, and changes nothing then.
    static Component& Add(SceneObject& object, std::type_index type);
    // The entry of a registered type; throws as Add for another.
    static const Entry& Known(std::type_index type);

private:
    static void Put(Entry entry);
};

}  // namespace qor::engine
