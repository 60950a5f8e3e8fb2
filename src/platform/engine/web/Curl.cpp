/*
 * Fills a table of libcurl function pointers at run time and keeps it, with any loading error, in
 * one static result that every call to Curl() checks before handing the table out.
 */
#include "platform/engine/web/Curl.h"

#include <string>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/LateLibrary.h"

namespace qor::engine {

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
    CurlApi api{};
    std::string error;  // empty when loaded
};

// Reports failure through the error text instead of throwing. The pointers outlive `lib`, so they
// rely on the library staying loaded after it is destroyed.
Loaded Load() {
    Loaded l;
    LateLibrary lib(kLibrary);
    CurlApi& a = l.api;
    lib.Resolve("curl_easy_init", a.easy_init);
    lib.Resolve("curl_easy_setopt", a.easy_setopt);
    lib.Resolve("curl_easy_getinfo", a.easy_getinfo);
    lib.Resolve("curl_easy_perform", a.easy_perform);
    lib.Resolve("curl_easy_pause", a.easy_pause);
    lib.Resolve("curl_easy_cleanup", a.easy_cleanup);
    lib.Resolve("curl_easy_strerror", a.easy_strerror);
    lib.Resolve("curl_slist_append", a.slist_append);
    lib.Resolve("curl_slist_free_all", a.slist_free_all);
    lib.Resolve("curl_multi_init", a.multi_init);
    lib.Resolve("curl_multi_add_handle", a.multi_add_handle);
    lib.Resolve("curl_multi_remove_handle", a.multi_remove_handle);
    lib.Resolve("curl_multi_perform", a.multi_perform);
    lib.Resolve("curl_multi_poll", a.multi_poll);
    lib.Resolve("curl_multi_wakeup", a.multi_wakeup);
    lib.Resolve("curl_multi_info_read", a.multi_info_read);
    lib.Resolve("curl_multi_cleanup", a.multi_cleanup);
    CURLcode (*global_init)(long) = nullptr;
    // Runs only if every lookup above succeeded, and before any caller can get the table, so no
    // transfer starts ahead of the global set-up.
    if (lib.Resolve("curl_global_init", global_init) && lib.error().empty()) global_init(CURL_GLOBAL_DEFAULT);
    l.error = lib.error();
    return l;
}

}  // namespace

const CurlApi& Curl() {
    // An exception thrown in this initialiser would make the next call run Load again; a stored
    // error keeps it to one attempt.
    static const Loaded loaded = Load();  // once, thread-safe
    if (!loaded.error.empty())
        throw PlatformError(ErrorKind::IO, loaded.error + ": the network needs libcurl 4 (Debian: libcurl4, installed by scripts/setup)");
    return loaded.api;
}

}  // namespace qor::engine
