#include "CurlLibrary.h"

void CurlLibrary::resolve(RuntimeLibrary &library, CurlLibrary &curl)
{
#define FUNCTION(name) library.resolve(curl.name, "curl_" #name)
    FUNCTION(global_init);
    FUNCTION(easy_init);
    FUNCTION(easy_cleanup);
    FUNCTION(easy_reset);
    FUNCTION(easy_setopt);
    FUNCTION(easy_getinfo);
    FUNCTION(easy_perform);
    FUNCTION(easy_strerror);
    FUNCTION(slist_append);
    FUNCTION(slist_free_all);
    FUNCTION(multi_init);
    FUNCTION(multi_cleanup);
    FUNCTION(multi_add_handle);
    FUNCTION(multi_remove_handle);
    FUNCTION(multi_perform);
    FUNCTION(multi_info_read);
    FUNCTION(multi_poll);
    FUNCTION(multi_wakeup);
#undef FUNCTION
    // Once, before any handle, while only this thread uses libcurl.
    if (library.usable())
        curl.global_init(CURL_GLOBAL_DEFAULT);
}

const CurlLibrary &curlLibrary()
{
    return RuntimeLibrary::functions<CurlLibrary>();
}
