# Install step of a directory install: the menu entry beside the program,
# pointing at wherever this installation put it. Expects TELLARION_PACKAGING_DIR.
include("${TELLARION_PACKAGING_DIR}/DesktopEntry.cmake")

set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/tellarion.desktop")
message(STATUS "Installing: ${entry}")
tellarion_write_desktop_entry("${TELLARION_PACKAGING_DIR}/tellarion.desktop.in" "${entry}"
                              "${CMAKE_INSTALL_PREFIX}/tellarion" "${CMAKE_INSTALL_PREFIX}/tellarion.png")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
