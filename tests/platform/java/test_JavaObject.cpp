/*
 * Tests the bridge through which native code calls Java-style methods by name, result type and
 * parameter types. A sample object supplies methods that work, overload each other or fail, and
 * each failure has to surface as a JavaException with a Java type, a message and a trace. The last
 * test uses the class registry and the current activity, which are shared by the whole process, so
 * it puts both back before it ends.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/java/JavaClass.h"
#include "platform/java/JavaObject.h"

namespace qor::test {
namespace {

using java::Call;
using java::JavaException;
using java::JavaType;
using java::JavaValue;
using java::MethodObject;

// An object with one method of each kind, an overload, and methods that fail in each way.
std::shared_ptr<MethodObject> MakeSample() {
    auto o = std::make_shared<MethodObject>("org.example.Sample");
    // The bodies read their arguments with std::get and no check of their own; they rely on the
    // call having matched the signature first.
    o->AddMethod("echo", {JavaType::String, {JavaType::String}},
                 [](auto args) { return JavaValue(std::get<std::string>(args[0])); });
    o->AddMethod("join", {JavaType::String, {JavaType::String, JavaType::String}}, [](auto args) {
        return JavaValue(std::get<std::string>(args[0]) + "|" + std::get<std::string>(args[1]));
    });
    o->AddMethod("flip", {JavaType::Boolean, {JavaType::Boolean}},
                 [](auto args) { return JavaValue(!std::get<bool>(args[0])); });
    o->AddMethod("twice", {JavaType::Int, {JavaType::Int}},
                 [](auto args) { return JavaValue(std::get<std::int32_t>(args[0]) * 2); });
    // Methods are told apart by parameters as well as by name, so this one stands beside the Int
    // version and does not replace it.
    o->AddMethod("twice", {JavaType::String, {JavaType::String}},  // an overload by parameters
                 [](auto args) { return JavaValue(std::get<std::string>(args[0]) + std::get<std::string>(args[0])); });
    o->AddMethod("nothing", {JavaType::Void, {}}, [](auto) { return JavaValue(); });
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    o->AddMethod("javaFails", {JavaType::Void, {}}, [](auto) -> JavaValue {
        throw JavaException("java.lang.IllegalStateException", "not ready", {"org.example.Sdk.check"});
    });
    o->AddMethod("nativeFails", {JavaType::Void, {}},
                 [](auto) -> JavaValue { throw std::runtime_error("disk on fire"); });
    // Declared boolean but returns a String, which can only be noticed once the method has run.
    o->AddMethod("lies", {JavaType::Boolean, {}}, [](auto) { return JavaValue(std::string("yes")); });
    return o;
}

TEST(JavaBridge, CallsMethodsByNameAndSignature) {
    std::shared_ptr<java::JavaObject> o = MakeSample();
    // The length is needed because of the zero byte: é takes two bytes in UTF-8, so there are 8 in
    // all, and without the count the string would end after 6.
    EXPECT_EQ(Call<std::string>(o, "echo", {std::string("héllo\0x", 8)}), std::string("héllo\0x", 8));
    // An empty string is a value like any other, unlike the JavaValue() that is refused in the
    // failure test.
    EXPECT_EQ(Call<std::string>(o, "join", {std::string("a"), std::string("")}), "a|");
    EXPECT_FALSE(Call<bool>(o, "flip", {true}));
    EXPECT_EQ(Call<std::int32_t>(o, "twice", {std::int32_t{21}}), 42);
    // The argument's type picks the overload: the integer 21 gave 42, while the text "ab" gives
    // "abab".
    EXPECT_EQ(Call<std::string>(o, "twice", {std::string("ab")}), "abab");
    EXPECT_NO_THROW(Call<void>(o, "nothing"));
}

TEST(JavaBridge, FailuresAreJavaExceptionsWithTheirFullText) {
    std::shared_ptr<java::JavaObject> sample = MakeSample();
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string type;
        std::string firstLine;
        std::vector<std::string> trace;
    };
    const std::string cls = "org.example.Sample";
    // The signature in a message is the one the caller asked for, built from the template argument
    // and the argument types; the declared one is added only when the name exists. An exception
    // thrown by the method keeps its own trace and the called method is appended, so the innermost
    // frame comes first. Any other C++ exception becomes a RuntimeException carrying its what()
    // text. A null object has no class to name, hence the plain "native call".
    const Case cases[] = {
        {"unknown method", [&] { Call<void>(sample, "login", {std::string("id")}); },
         "java.lang.NoSuchMethodError",
         "java.lang.NoSuchMethodError: no method void login(String) in class " + cls, {cls + ".login"}},
        {"known name, other result type", [&] { Call<bool>(sample, "echo", {std::string("x")}); },
         "java.lang.NoSuchMethodError",
         "java.lang.NoSuchMethodError: no method boolean echo(String) in class " + cls +
             " (declared: String echo(String))",
         {cls + ".echo"}},
        {"known name, other parameters", [&] { Call<std::string>(sample, "join", {std::string("x")}); },
         "java.lang.NoSuchMethodError",
         "java.lang.NoSuchMethodError: no method String join(String) in class " + cls +
             " (declared: String join(String, String))",
         {cls + ".join"}},
        {"null object", [&] { Call<bool>(nullptr, "isLogin"); }, "java.lang.NullPointerException",
         "java.lang.NullPointerException: cannot call boolean isLogin() on a null object",
         {"native call"}},
        {"argument without a value", [&] { Call<std::string>(sample, "echo", {JavaValue()}); },
         "java.lang.IllegalArgumentException",
         "java.lang.IllegalArgumentException: argument 1 of echo has no value", {cls + ".echo"}},
        {"the method throws", [&] { Call<void>(sample, "javaFails"); }, "java.lang.IllegalStateException",
         "java.lang.IllegalStateException: not ready", {"org.example.Sdk.check", cls + ".javaFails"}},
        {"native failure inside", [&] { Call<void>(sample, "nativeFails"); }, "java.lang.RuntimeException",
         "java.lang.RuntimeException: disk on fire", {cls + ".nativeFails"}},
        {"result of the wrong type", [&] { Call<bool>(sample, "lies"); }, "java.lang.ClassCastException",
         "java.lang.ClassCastException: boolean lies() returned String instead of boolean", {cls + ".lies"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const JavaException& e) {
            EXPECT_EQ(e.type(), c.type);
            EXPECT_EQ(e.trace(), c.trace);
            std::string full = c.firstLine;
            // For javaFails this builds "java.lang.IllegalStateException: not ready", then a line
            // for org.example.Sdk.check and one for org.example.Sample.javaFails.
            for (const auto& frame : c.trace) full += "\n\tat " + frame;
            EXPECT_EQ(e.fullText(), full);
            EXPECT_STREQ(e.what(), full.c_str());
        }
    }
}

TEST(PlayerClass, HoldsTheCurrentActivityAndCanBeUnreachable) {
    // Holds only if no earlier test in the process has left an activity set.
    EXPECT_EQ(java::Player::CurrentActivity(), nullptr);  // no activity until the host sets one
    auto activity = std::make_shared<MethodObject>("org.example.Activity");
    java::Player::SetCurrentActivity(activity);
    EXPECT_EQ(java::Player::CurrentActivity(), activity);
    // The accessor and a lookup through the registry must read the same static field.
    EXPECT_EQ(java::ClassRegistry::Find(java::Player::kClassName)->GetStaticObjectField("currentActivity"),
              activity);

    try {
        // An undeclared field throws, so it can't be mistaken for a declared one that holds null.
        java::ClassRegistry::Find(java::Player::kClassName)->GetStaticObjectField("lastActivity");
        ADD_FAILURE() << "an undeclared field was read";
    } catch (const JavaException& e) {
        EXPECT_EQ(e.type(), "java.lang.NoSuchFieldError");
        EXPECT_EQ(e.message(), "org.qorhost.Player.lastActivity");
    }

    // Remove hands the class over to the caller, which makes it possible to put the same one back
    // later.
    auto removed = java::ClassRegistry::Remove(java::Player::kClassName);
    ASSERT_NE(removed, nullptr);
    try {
        // The class is looked up on each call, so removing it takes effect at once, even though an
        // activity is set.
        java::Player::CurrentActivity();
        ADD_FAILURE() << "a removed class was found";
    } catch (const JavaException& e) {
        EXPECT_EQ(e.fullText(), "java.lang.NoClassDefFoundError: org.qorhost.Player\n\tat native class lookup");
    }
    EXPECT_EQ(java::ClassRegistry::Remove(java::Player::kClassName), nullptr);
    // Without this, later tests in the same process would not find the class.
    java::ClassRegistry::Add(removed);
    EXPECT_EQ(java::Player::CurrentActivity(), activity);  // the same class, with its field
    // Clears the shared field and with it the reference that keeps the sample activity alive.
    java::Player::SetCurrentActivity(nullptr);
    EXPECT_EQ(java::Player::CurrentActivity(), nullptr);
}

}  // namespace
}  // namespace qor::test
