// libcurl, loaded when the game first uses the network: a run that makes no request never loads
// it, nor the many libraries it brings in (TLS, Kerberos, LDAP, SSH, ...). The curl header gives
// the types and constants; calls go through the table of functions that Curl() hands out.
#pragma once

#include <curl/curl.h>

namespace qor::engine {

struct CurlApi {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_pause)(CURL*, int);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_cleanup)(CURLM*);
};

// The library's functions. The first call (from any thread; the others wait for it) loads
// libcurl and runs its global set-up; throws PlatformError (IO) naming the library when it
// cannot be loaded or lacks a function, and again on every later call.
const CurlApi& Curl();

// The policy every transfer of the host shares: no signals (worker threads), redirects followed
// up to 10 times and only to http or https, certificates and host names checked, and a bound on
// connecting. Callers add their own stall rule, headers and callbacks.
inline void SetRequestPolicy(CURL* e, long connectSeconds) {
    const CurlApi& c = Curl();
    c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    c.easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    c.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, connectSeconds);
}

}  // namespace qor::engine
