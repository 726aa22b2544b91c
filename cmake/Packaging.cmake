# Installing the client as a desktop application.
#
#   cmake --install build --prefix DIR   a self-contained directory: the program
#                                        with everything it expects beside it,
#                                        and a menu entry pointing there
#   cd build && cpack -G DEB             a Debian package: the same directory as
#                                        /opt/tellarion, the menu entry, icons
#                                        and /usr/bin/tellarion
#
# The program finds its files beside its executable, so both layouts keep
# them in one directory.
if(NOT TARGET tellarion)
    message(STATUS "No tellarion executable in this build: nothing to install")
    return()
endif()

set(TELLARION_PRO_CONFIG "" CACHE FILEPATH
    "A pro_config.ini to install beside the program (empty: the program starts without one)")
set(TELLARION_PACKAGE_DIR /opt/tellarion CACHE PATH
    "Where the Debian package puts the program directory")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
include(${packaging_dir}/DesktopEntry.cmake)

# The program directory: in both layouts.
install(TARGETS tellarion RUNTIME DESTINATION . COMPONENT program)
# The core library and the page module that the program loads once its login
# window is up; both found through the program's $ORIGIN.
install(TARGETS tellarion_core LIBRARY DESTINATION . NAMELINK_SKIP COMPONENT program)
install(TARGETS tellarion_page_module LIBRARY DESTINATION . COMPONENT program)
foreach(asset IN LISTS TELLARION_RUNTIME_ASSETS)
    get_filename_component(subdir "${asset}" DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/runtime/${asset} DESTINATION ./${subdir}
            COMPONENT program)
endforeach()
install(DIRECTORY DESTINATION capture COMPONENT program)
# The administrator's file explained, every key commented out: an example to
# copy, never the live file.
install(FILES ${packaging_dir}/pro_config.ini.example DESTINATION . COMPONENT program)
if(TELLARION_PRO_CONFIG)
    if(NOT EXISTS "${TELLARION_PRO_CONFIG}")
        message(FATAL_ERROR "TELLARION_PRO_CONFIG: no such file: ${TELLARION_PRO_CONFIG}")
    endif()
    install(FILES "${TELLARION_PRO_CONFIG}" DESTINATION . RENAME pro_config.ini COMPONENT program)
endif()

# Directory install only: the menu entry and icon beside the program; the
# entry's paths are those of the directory chosen at install time.
install(FILES ${packaging_dir}/icons/tellarion-256.png DESTINATION . RENAME tellarion.png
        COMPONENT directory-menu)
install(CODE "set(TELLARION_PACKAGING_DIR \"${packaging_dir}\")
include(\"${packaging_dir}/InstallDirectoryEntry.cmake\")"
        COMPONENT directory-menu)

# Debian package only: the system's menu entry, themed icons and command.
set(package_files ${CMAKE_BINARY_DIR}/packaging)
tellarion_write_desktop_entry(${packaging_dir}/tellarion.desktop.in
                              ${package_files}/tellarion.desktop
                              ${TELLARION_PACKAGE_DIR}/tellarion tellarion)
install(FILES ${package_files}/tellarion.desktop DESTINATION /usr/share/applications
        COMPONENT system-menu EXCLUDE_FROM_ALL)
foreach(size 48 128 256)
    install(FILES ${packaging_dir}/icons/tellarion-${size}.png
            DESTINATION /usr/share/icons/hicolor/${size}x${size}/apps RENAME tellarion.png
            COMPONENT system-menu EXCLUDE_FROM_ALL)
endforeach()
file(CREATE_LINK ${TELLARION_PACKAGE_DIR}/tellarion ${package_files}/tellarion SYMBOLIC)
install(FILES ${package_files}/tellarion DESTINATION /usr/bin
        COMPONENT system-menu EXCLUDE_FROM_ALL)

configure_file(${packaging_dir}/postrm.in ${package_files}/postrm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
configure_file(${packaging_dir}/preinst.in ${package_files}/preinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(control_extra ${package_files}/preinst ${package_files}/postrm)
if(TELLARION_PRO_CONFIG)
    # The installation's settings: an upgrade keeps the technician's changes.
    file(WRITE ${package_files}/conffiles "${TELLARION_PACKAGE_DIR}/pro_config.ini\n")
    list(APPEND control_extra ${package_files}/conffiles)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tellarion)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Counter client of the Orvane queue-calling system")
set(CPACK_PACKAGE_DESCRIPTION
    "The staff of a service counter log in, call the next customer and work the queue
in the calling page of the queue server. Local and cloud servers are supported.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${TELLARION_PACKAGE_DIR})
# One package holding the program and the system menu files, but not the
# directory install's own menu entry.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program system-menu)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane <support@orvane.cn>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries load at run time, out of sight of dpkg-shlibdeps: the web
# engine's helper process, the xcb platform plugin's companions, the Wayland
# platform plugin (native Wayland sessions), the Chinese fonts of every window,
# and the HTTP client and server libraries loaded at their first use.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6webenginecore6-bin, qt6-qpa-plugins, qt6-wayland, fonts-noto-cjk, libcurl4, libmicrohttpd12")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${control_extra}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_POST_BUILD_SCRIPTS ${packaging_dir}/DropSystemDirectories.cmake)
include(CPack)
