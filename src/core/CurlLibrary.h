#pragma once

#include "RuntimeLibrary.h"

#include <curl/curl.h>

// The functions of libcurl the program calls, loaded at the first request
// (RuntimeLibrary); curl_global_init has run by then. Named as in libcurl,
// without the "curl_" (the library's type-checking macros take those names).
struct CurlLibrary {
    static constexpr char kName[] = "curl";
    static constexpr int kVersion = 4;
    static void resolve(RuntimeLibrary &library, CurlLibrary &curl);

    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
};

// Throws AppError when libcurl cannot be loaded (logged once).
const CurlLibrary &curlLibrary();
