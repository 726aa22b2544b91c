#include "MicroHttpdLibrary.h"

void MicroHttpdLibrary::resolve(RuntimeLibrary &library, MicroHttpdLibrary &mhd)
{
#define FUNCTION(name) library.resolve(mhd.name, "MHD_" #name)
    FUNCTION(start_daemon);
    FUNCTION(stop_daemon);
    FUNCTION(create_response_from_buffer);
    FUNCTION(create_response_from_fd64);
    FUNCTION(destroy_response);
    FUNCTION(queue_response);
    FUNCTION(get_connection_info);
#undef FUNCTION
}

const MicroHttpdLibrary &microHttpdLibrary()
{
    return RuntimeLibrary::functions<MicroHttpdLibrary>();
}
