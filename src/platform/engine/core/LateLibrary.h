// A shared library opened when first needed rather than linked, so that a run which never uses
// it does not map it nor bind its symbols at start-up (libcurl, libcrypto). Its functions are
// looked up by name into typed pointers; the first failure is kept as the error text.
#pragma once

#include <dlfcn.h>

#include <string>

namespace qor::engine {

class LateLibrary {
public:
    // Opens `name` (a soname such as "libcurl.so.4") for the rest of the run; error() says why
    // when it cannot.
    explicit LateLibrary(const char* name) : name_(name), handle_(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) {
            const char* why = dlerror();
            error_ = std::string(name) + " cannot be loaded (" + (why ? why : "no reason given") + ")";
        }
    }

    // Sets `out` to the function `symbol`; false (and the error, when it is the first) when the
    // library is not open or lacks it.
    template <class Fn>
    bool Resolve(const char* symbol, Fn& out) {
        out = handle_ ? reinterpret_cast<Fn>(dlsym(handle_, symbol)) : nullptr;
        if (!out && error_.empty()) error_ = std::string(name_) + " lacks " + symbol;
        return out != nullptr;
    }

    const std::string& error() const { return error_; }  // empty while all went well

private:
    const char* name_;
    void* handle_;  // never closed: the functions stay in use until the process ends
    std::string error_;
};

}  // namespace qor::engine
