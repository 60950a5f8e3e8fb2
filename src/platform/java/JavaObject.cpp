/*
 * Carries out calls by name and signature and turns their failures into JavaException. A native
 * call enters at CallMethod, which checks the target and arguments and then calls the object's
 * virtual Call; MethodObject's version looks for a method whose signature equals the one derived
 * from the arguments and the expected result, and runs its body. Types are compared exactly at
 * each step, with no conversion, and the result is checked on the way back. Nothing here locks, so
 * the method list must be complete before calls begin.
 */
#include "platform/java/JavaObject.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qor::java {

namespace {

// Type "E", message "m" and trace {"A.f", "B.g"} give "E: m", then "\tat A.f" and "\tat B.g" on
// lines of their own.
std::string FullText(const std::string& type, const std::string& message,
                     const std::vector<std::string>& trace) {
    std::string text = message.empty() ? type : type + ": " + message;
    for (const auto& frame : trace) text += "\n\tat " + frame;
    return text;
}

std::string Frame(const std::string& className, std::string_view method) {
    return fmt::format("{}.{}", className, method);
}

// The parameter types come from the values actually passed, so a call is matched by what its
// arguments hold: a std::int32_t never matches a Boolean parameter.
JavaSignature SignatureOf(JavaType result, std::span<const JavaValue> args) {
    JavaSignature s{result, {}};
    s.params.reserve(args.size());
    for (const auto& a : args) s.params.push_back(TypeOf(a));
    return s;
}

}  // namespace

const char* JavaTypeName(JavaType type) noexcept {
    switch (type) {
        case JavaType::Void: return "void";
        case JavaType::Boolean: return "boolean";
        case JavaType::String: return "String";
        case JavaType::Int: return "int";
    }
    return "?";
}

JavaType TypeOf(const JavaValue& value) noexcept {
    // The indexes follow the order of alternatives in JavaValue, so a change there must be made
    // here too. Index 0, monostate, falls to the default and reads as Void.
    switch (value.index()) {
        case 1: return JavaType::Boolean;
        case 2: return JavaType::String;
        case 3: return JavaType::Int;
        default: return JavaType::Void;
    }
}

std::string JavaSignature::Describe(std::string_view method) const {
    std::string text = fmt::format("{} {}(", JavaTypeName(result), method);
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) text += ", ";
        text += JavaTypeName(params[i]);
    }
    return text + ")";
}

// The base class is initialised before the members, so FullText reads the three arguments while
// they are still intact; the moves come after.
JavaException::JavaException(std::string type, std::string message, std::vector<std::string> trace)
    : std::runtime_error(FullText(type, message, trace)),
      type_(std::move(type)),
      message_(std::move(message)),
      trace_(std::move(trace)) {}

// ---------------------------------------------------------------------------------------------
// MethodObject

void MethodObject::AddMethod(std::string name, JavaSignature signature, Body body) {
    for (auto& m : methods_) {
        // The result type is left out of the comparison, as in Java overloading: adding "boolean
        // f(String)" after "void f(String)" replaces it, result included, while "void f()" is kept
        // beside it.
        if (m.name == name && m.signature.params == signature.params) {
            m.signature = std::move(signature);
            m.body = std::move(body);
            return;
        }
    }
    methods_.push_back({std::move(name), std::move(signature), std::move(body)});
}

bool MethodObject::HasMethod(std::string_view name, const JavaSignature& signature) const noexcept {
    return std::any_of(methods_.begin(), methods_.end(),
                       [&](const Method& m) { return m.name == name && m.signature == signature; });
}

JavaValue MethodObject::Call(std::string_view method, JavaType result, std::span<const JavaValue> args) {
    const JavaSignature asked = SignatureOf(result, args);
    const Method* found = nullptr;
    std::vector<std::string> declared;  // other signatures under the same name, for the message
    // Unlike AddMethod, the match includes the result type, so asking for "String isLogin()" fails
    // and the message lists "boolean isLogin()" as declared.
    for (const auto& m : methods_) {
        if (m.name != method) continue;
        if (m.signature == asked) {
            found = &m;
            break;
        }
        declared.push_back(m.signature.Describe(m.name));
    }
    if (!found) {
        std::string message = fmt::format("no method {} in class {}", asked.Describe(method), className_);
        if (!declared.empty()) message += fmt::format(" (declared: {})", fmt::join(declared, "; "));
        throw JavaException("java.lang.NoSuchMethodError", std::move(message), {Frame(className_, method)});
    }

    JavaValue value;
    try {
        // found points into methods_, so a body must not add methods to its own object: growing
        // the vector could move the entry being run.
        value = found->body(args);
    } catch (const JavaException& e) {
        // Frames run from innermost to outermost, so this method goes at the end: a body that
        // fails inside A.f, called from B.g, gives {"A.f", "B.g"}. The exception is rebuilt
        // because its full text is fixed at construction. This handler must stay before the
        // std::exception one, which would catch JavaException too and lose its type and trace.
        std::vector<std::string> trace = e.trace();
        trace.push_back(Frame(className_, method));
        throw JavaException(e.type(), e.message(), std::move(trace));
    } catch (const std::exception& e) {
        throw JavaException("java.lang.RuntimeException", e.what(), {Frame(className_, method)});
    }
    // Holds for void methods as well: a body declared void that returns a bool is refused.
    if (TypeOf(value) != result)
        throw JavaException("java.lang.ClassCastException",
                            fmt::format("{} returned {} instead of {}", asked.Describe(method),
                                        JavaTypeName(TypeOf(value)), JavaTypeName(result)),
                            {Frame(className_, method)});
    return value;
}

// ---------------------------------------------------------------------------------------------
// The bridge's call

JavaValue CallMethod(JavaObject* target, std::string_view method, JavaType result,
                     std::span<const JavaValue> args) {
    const JavaSignature asked = SignatureOf(result, args);
    if (!target)
        throw JavaException("java.lang.NullPointerException",
                            fmt::format("cannot call {} on a null object", asked.Describe(method)),
                            {"native call"});
    // Position is counted from 1 in the message: an empty second argument is reported as "argument
    // 2". Stopping it here keeps Void from being looked up as a parameter type.
    for (size_t i = 0; i < args.size(); ++i)
        if (TypeOf(args[i]) == JavaType::Void)
            throw JavaException("java.lang.IllegalArgumentException",
                                fmt::format("argument {} of {} has no value", i + 1, method),
                                {Frame(target->className(), method)});
    JavaValue value = target->Call(method, result, args);
    // MethodObject has already checked this, but the target may be another JavaObject. The Call
    // template relies on it: its std::get would otherwise throw std::bad_variant_access rather
    // than a JavaException.
    if (TypeOf(value) != result)
        throw JavaException("java.lang.ClassCastException",
                            fmt::format("{} returned {} instead of {}", asked.Describe(method),
                                        JavaTypeName(TypeOf(value)), JavaTypeName(result)),
                            {Frame(target->className(), method)});
    return value;
}

}  // namespace qor::java
