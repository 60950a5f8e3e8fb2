#include "platform/engine/web/Curl.h"

#include <dlfcn.h>

#include <string>

#include "platform/engine/core/Errors.h"

namespace qor::engine {

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
    CurlApi api{};
    std::string error;  // empty when loaded
};

template <class Fn>
bool Resolve(void* lib, const char* name, Fn& out, std::string& error) {
    out = reinterpret_cast<Fn>(dlsym(lib, name));
    if (!out && error.empty()) error = std::string(kLibrary) + " lacks " + name;
    return out != nullptr;
}

Loaded Load() {
    Loaded l;
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);  // kept for the whole run
    if (!lib) {
        const char* why = dlerror();
        l.error = std::string(kLibrary) + " cannot be loaded (" + (why ? why : "no reason given") + ")";
        return l;
    }
    CurlApi& a = l.api;
    Resolve(lib, "curl_easy_init", a.easy_init, l.error);
    Resolve(lib, "curl_easy_setopt", a.easy_setopt, l.error);
    Resolve(lib, "curl_easy_getinfo", a.easy_getinfo, l.error);
    Resolve(lib, "curl_easy_perform", a.easy_perform, l.error);
    Resolve(lib, "curl_easy_pause", a.easy_pause, l.error);
    Resolve(lib, "curl_easy_cleanup", a.easy_cleanup, l.error);
    Resolve(lib, "curl_easy_strerror", a.easy_strerror, l.error);
    Resolve(lib, "curl_slist_append", a.slist_append, l.error);
    Resolve(lib, "curl_slist_free_all", a.slist_free_all, l.error);
    Resolve(lib, "curl_multi_init", a.multi_init, l.error);
    Resolve(lib, "curl_multi_add_handle", a.multi_add_handle, l.error);
    Resolve(lib, "curl_multi_remove_handle", a.multi_remove_handle, l.error);
    Resolve(lib, "curl_multi_perform", a.multi_perform, l.error);
    Resolve(lib, "curl_multi_poll", a.multi_poll, l.error);
    Resolve(lib, "curl_multi_wakeup", a.multi_wakeup, l.error);
    Resolve(lib, "curl_multi_info_read", a.multi_info_read, l.error);
    Resolve(lib, "curl_multi_cleanup", a.multi_cleanup, l.error);
    CURLcode (*global_init)(long) = nullptr;
    if (Resolve(lib, "curl_global_init", global_init, l.error) && l.error.empty()) global_init(CURL_GLOBAL_DEFAULT);
    return l;
}

}  // namespace

const CurlApi& Curl() {
    static const Loaded loaded = Load();  // once, thread-safe
    if (!loaded.error.empty())
        throw PlatformError(ErrorKind::IO, loaded.error + ": the network needs libcurl 4 (Debian: libcurl4, installed by scripts/setup)");
    return loaded.api;
}

}  // namespace qor::engine
