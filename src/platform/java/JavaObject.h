// The platform's Java side as the host sees it: objects whose methods are called by name and
// signature, the values that cross (nothing, boolean, String, int), and Java failures, which
// reach native code as JavaException with the full text Java would print (type, message, trace).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qor::java {

enum class JavaType { Void, Boolean, String, Int };

// The Java spelling: "void", "boolean", "String", "int".
const char* JavaTypeName(JavaType type) noexcept;

// One value crossing the bridge; monostate is the result of a void method (never an argument).
using JavaValue = std::variant<std::monostate, bool, std::string, std::int32_t>;

JavaType TypeOf(const JavaValue& value) noexcept;

// What a call fixes: the result type and the parameter types, in order.
struct JavaSignature {
    JavaType result = JavaType::Void;
    std::vector<JavaType> params;

    // As Java declares it: "boolean isLogin()", "void OpenWebPage(String, String)".
    std::string Describe(std::string_view method) const;
    friend bool operator==(const JavaSignature&, const JavaSignature&) = default;
};

// A Java throwable surfaced in native code. what() is the full text.
class JavaException : public std::runtime_error {
public:
    // `type` is the Java class name ("java.lang.NoSuchMethodError"); `trace` the frames,
    // innermost first, each without the "at " prefix.
    JavaException(std::string type, std::string message, std::vector<std::string> trace);

    const std::string& type() const noexcept { return type_; }
    const std::string& message() const noexcept { return message_; }
    const std::vector<std::string>& trace() const noexcept { return trace_; }
    // "type: message" (just "type" for an empty message), then one "\tat frame" line per frame.
    std::string fullText() const { return what(); }

private:
    std::string type_;
    std::string message_;
    std::vector<std::string> trace_;
};

// A Java object: its class name and a call by method name and signature. Each implementation
// says from which threads it may be called. Not copyable: identity matters, as in Java.
class JavaObject {
public:
    JavaObject() = default;
    JavaObject(const JavaObject&) = delete;
    JavaObject& operator=(const JavaObject&) = delete;
    virtual ~JavaObject() = default;
    virtual const std::string& className() const noexcept = 0;
    // Calls the method `method` whose signature is `result` and the types of `args`. Throws
    // JavaException for a method the object lacks and for whatever the method throws.
    virtual JavaValue Call(std::string_view method, JavaType result, std::span<const JavaValue> args) = 0;
};

// A Java object made of named methods, each with one signature and a body. Methods are added
// before the object is shared; calls may then come from any thread (the bodies decide their own
// locking). A body's result must have the declared result type.
class MethodObject : public JavaObject {
public:
    using Body = std::function<JavaValue(std::span<const JavaValue> args)>;

    explicit MethodObject(std::string className) : className_(std::move(className)) {}
    const std::string& className() const noexcept override { return className_; }

    // Adds the method, or replaces the body of one with the same name and parameter types.
    void AddMethod(std::string name, JavaSignature signature, Body body);
    bool HasMethod(std::string_view name, const JavaSignature& signature) const noexcept;

    // No method of that name and signature: java.lang.NoSuchMethodError. A body that throws a
    // JavaException passes it on with this method's frame added; any other exception becomes a
    // java.lang.RuntimeException; a result of the wrong type is a java.lang.ClassCastException.
    JavaValue Call(std::string_view method, JavaType result, std::span<const JavaValue> args) override;

private:
    struct Method {
        std::string name;
        JavaSignature signature;
        Body body;
    };
    std::string className_;
    std::vector<Method> methods_;  // in order of addition; few, so a scan finds them
};

// The bridge's call, as native code makes it: calls `method` on `target` expecting a result of
// type R (void, bool, std::string or std::int32_t). Everything that goes wrong is a
// JavaException: a null target (java.lang.NullPointerException), an argument without a value
// (java.lang.IllegalArgumentException), and whatever the object's Call throws.
JavaValue CallMethod(JavaObject* target, std::string_view method, JavaType result,
                     std::span<const JavaValue> args);

template <class R>
R Call(const std::shared_ptr<JavaObject>& target, std::string_view method,
       std::initializer_list<JavaValue> args = {}) {
    const std::span<const JavaValue> list(args.begin(), args.size());
    if constexpr (std::is_void_v<R>) {
        CallMethod(target.get(), method, JavaType::Void, list);
    } else if constexpr (std::is_same_v<R, bool>) {
        return std::get<bool>(CallMethod(target.get(), method, JavaType::Boolean, list));
    } else if constexpr (std::is_same_v<R, std::string>) {
        return std::get<std::string>(CallMethod(target.get(), method, JavaType::String, list));
    } else {
        static_assert(std::is_same_v<R, std::int32_t>, "a Java call returns void, bool, std::string or std::int32_t");
        return std::get<std::int32_t>(CallMethod(target.get(), method, JavaType::Int, list));
    }
}

}  // namespace qor::java
