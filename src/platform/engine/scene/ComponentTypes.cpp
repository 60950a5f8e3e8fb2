// The registry of component classes constructible by type.
#include "platform/engine/scene/ComponentTypes.h"

#include <deque>
#include <mutex>

#include "platform/engine/core/Errors.h"

namespace qor::engine {

namespace {

struct Table {
    std::mutex mutex;
    std::deque<ComponentTypes::Entry> entries;  // a deque: addresses stay valid as it grows
};

// Built on first use, so a registration made while another file's statics are still being set up
// finds a ready table.
Table& TheTable() {
    static Table table;
    return table;
}

}  // namespace

const ComponentTypes::Entry& ComponentTypes::Known(std::type_index type) {
    // Find takes and releases the lock itself; the mutex is not recursive, so Known must not be
    // called with it held.
    const Entry* e = Find(type);
    if (!e) ThrowError(ErrorKind::InvalidArgument, std::string("not a registered component type: ") + type.name());
    return *e;
}

void ComponentTypes::Put(Entry entry) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    // The type is the key, not the name. A repeat registration changes the name alone: the entry
    // keeps its test, its factory and its place in the order.
    for (Entry& e : t.entries) {
        if (e.type == entry.type) {
            e.name = std::move(entry.name);
            return;
        }
    }
    t.entries.push_back(std::move(entry));
}

const ComponentTypes::Entry* ComponentTypes::Find(std::type_index type) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    for (const Entry& e : t.entries)
        if (e.type == type) return &e;
    return nullptr;
}

std::vector<const ComponentTypes::Entry*> ComponentTypes::All() {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    std::vector<const Entry*> out;
    out.reserve(t.entries.size());
    for (const Entry& e : t.entries) out.push_back(&e);
    return out;
}

Component& ComponentTypes::Add(SceneObject& object, std::type_index type) {
    const Entry& e = Known(type);
    if (!e.create) ThrowError(ErrorKind::InvalidArgument, e.name + " cannot be made without constructor arguments");
    // The lock is free again by now, so a constructor run by the factory may itself use the
    // registry.
    return e.create(object);
}

}  // namespace qor::engine
