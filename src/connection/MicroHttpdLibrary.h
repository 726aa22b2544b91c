#pragma once

#include "RuntimeLibrary.h"

#include <microhttpd.h>

// The functions of libmicrohttpd the capture file server calls, loaded at
// its first start (RuntimeLibrary). Named as in the library, without "MHD_".
struct MicroHttpdLibrary {
    static constexpr char kName[] = "microhttpd";
    static constexpr int kVersion = 12;
    static void resolve(RuntimeLibrary &library, MicroHttpdLibrary &mhd);

    decltype(&::MHD_start_daemon) start_daemon;
    decltype(&::MHD_stop_daemon) stop_daemon;
    decltype(&::MHD_create_response_from_buffer) create_response_from_buffer;
    decltype(&::MHD_create_response_from_fd64) create_response_from_fd64;
    decltype(&::MHD_destroy_response) destroy_response;
    decltype(&::MHD_queue_response) queue_response;
    decltype(&::MHD_get_connection_info) get_connection_info;
};

// Throws AppError when libmicrohttpd cannot be loaded (logged once).
const MicroHttpdLibrary &microHttpdLibrary();
