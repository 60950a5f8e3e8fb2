/*
 * Keeps a process-wide map of classes by name and, in each class, a map of its static object
 * fields. Player's two functions go through both: they find the player class in the registry, then
 * read or write its activity field. The registry and each class have a mutex of their own, and the
 * registry's is released before the field's is taken.
 */
#include "platform/java/JavaClass.h"

#include <fmt/format.h>

namespace qor::java {

namespace {

std::shared_ptr<JavaClass> MakePlayerClass() {
    auto cls = std::make_shared<JavaClass>(std::string(Player::kClassName));
    cls->DeclareStaticField(std::string(Player::kCurrentActivity));
    return cls;
}

// The player class is entered during construction, so even the first lookup finds it, with its
// activity field declared and null.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<JavaClass>, std::less<>> classes;
    Registry() { classes.emplace(std::string(Player::kClassName), MakePlayerClass()); }
};

// Created on first use; the language makes that initialisation happen once even when several
// threads arrive together.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// JavaClass

void JavaClass::DeclareStaticField(std::string field) {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry alone, so a second declaration does not reset the field
    // to null.
    statics_.try_emplace(std::move(field));
}

std::shared_ptr<JavaObject> JavaClass::GetStaticObjectField(std::string_view field) const {
    std::lock_guard lock(mutex_);
    auto it = statics_.find(field);
    if (it == statics_.end())
        throw JavaException("java.lang.NoSuchFieldError", fmt::format("{}.{}", name_, field),
                            {"native static field read"});
    // The shared_ptr is copied under the lock, so the caller's object stays alive even if another
    // thread replaces the field right after.
    return it->second;
}

void JavaClass::SetStaticObjectField(std::string_view field, std::shared_ptr<JavaObject> value) {
    std::lock_guard lock(mutex_);
    auto it = statics_.find(field);
    if (it == statics_.end())
        throw JavaException("java.lang.NoSuchFieldError", fmt::format("{}.{}", name_, field),
                            {"native static field write"});
    // Dropping the last reference to the old object destroys it while the lock is held, so its
    // destructor must not use this class's fields.
    it->second = std::move(value);
}

// ---------------------------------------------------------------------------------------------
// ClassRegistry

std::shared_ptr<JavaClass> ClassRegistry::Find(std::string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end())
        throw JavaException("java.lang.NoClassDefFoundError", std::string(name), {"native class lookup"});
    return it->second;
}

void ClassRegistry::Add(std::shared_ptr<JavaClass> cls) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // Copied out first because cls is moved from in the next statement. cls must not be null.
    std::string name = cls->name();
    r.classes.insert_or_assign(std::move(name), std::move(cls));
}

std::shared_ptr<JavaClass> ClassRegistry::Remove(std::string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end()) return nullptr;
    // The reference is moved out before the erase, so the class survives its removal and can be
    // handed back, for instance to be added again later.
    auto cls = std::move(it->second);
    r.classes.erase(it);
    return cls;
}

// ---------------------------------------------------------------------------------------------
// Player

void Player::SetCurrentActivity(std::shared_ptr<JavaObject> activity) {
    ClassRegistry::Find(kClassName)->SetStaticObjectField(kCurrentActivity, std::move(activity));
}

std::shared_ptr<JavaObject> Player::CurrentActivity() {
    return ClassRegistry::Find(kClassName)->GetStaticObjectField(kCurrentActivity);
}

}  // namespace qor::java
