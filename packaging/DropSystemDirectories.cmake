# CPack post-build step: the packages' data without the system's /opt (see
# drop-system-dirs.py); the preinst makes /opt where a system has none.
find_program(PYTHON3 python3 REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(deb MATCHES "\\.deb$")
        execute_process(COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/drop-system-dirs.py /opt -- ${deb}
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
