// Java classes as the bridge reaches them: looked up by name, with static object fields; and the
// player class, whose static field "currentActivity" holds the running activity. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/java/JavaObject.h"

namespace qor::java {

class JavaClass {
public:
    explicit JavaClass(std::string name) : name_(std::move(name)) {}
    const std::string& name() const noexcept { return name_; }

    // Declares a static object field (initially null); declaring it again keeps its value.
    void DeclareStaticField(std::string field);
    // The field's value (null when it holds nothing); java.lang.NoSuchFieldError for a field the
    // class does not declare.
    std::shared_ptr<JavaObject> GetStaticObjectField(std::string_view field) const;
    void SetStaticObjectField(std::string_view field, std::shared_ptr<JavaObject> value);

private:
    std::string name_;  // fully qualified, dots between the parts
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<JavaObject>, std::less<>> statics_;  // null: holds nothing
};

// The classes the bridge can find. The player class is there from the start.
class ClassRegistry {
public:
    // java.lang.NoClassDefFoundError when no class of that name is registered.
    static std::shared_ptr<JavaClass> Find(std::string_view name);
    // Adds the class, or replaces the one of the same name.
    static void Add(std::shared_ptr<JavaClass> cls);
    // Takes the class out (so lookups fail) and gives it back; null when it was not there.
    static std::shared_ptr<JavaClass> Remove(std::string_view name);
};

// The engine's player class, which exposes the running activity.
class Player {
public:
    static constexpr std::string_view kClassName = "org.qorhost.Player";
    static constexpr std::string_view kCurrentActivity = "currentActivity";

    // "currentActivity" of the registered player class (null: no activity); both throw what
    // the lookups throw (the class removed from the registry).
    static void SetCurrentActivity(std::shared_ptr<JavaObject> activity);
    static std::shared_ptr<JavaObject> CurrentActivity();
};

}  // namespace qor::java
