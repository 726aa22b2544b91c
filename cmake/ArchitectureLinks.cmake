# tellarion_check_architecture_links([PENDING "<target> -> <link>" ...])
#
# Records what each of the program's targets (those defined under src/)
# links directly and registers the test architecture_links, which compares
# that with the table of allowed links in docs/ARCHITECTURE.md. Call it
# after every target exists. PENDING names links that are known to be wrong
# and on their way out: reported, not failed, until they are gone.
function(tellarion_check_architecture_links)
    cmake_parse_arguments(A "" "" "PENDING" ${ARGN})
    set(lines "")
    set(directories ${PROJECT_SOURCE_DIR}/src)
    while(directories)
        list(POP_FRONT directories directory)
        get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
        get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "UTILITY")
                continue()
            elseif(type STREQUAL "INTERFACE_LIBRARY")
                get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
            else()
                get_target_property(links ${target} LINK_LIBRARIES)
            endif()
            if(NOT links)
                set(links "")
            endif()
            # Links made from another directory carry markers of their own.
            list(FILTER links EXCLUDE REGEX "^::@")
            list(TRANSFORM links REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1")
            list(TRANSFORM links REPLACE "^Qt::" "Qt6::")
            list(JOIN links "," links)
            # Where the target lives: the directories of its sources.
            get_target_property(sources ${target} SOURCES)
            set(homes "")
            foreach(source IN LISTS sources)
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory} NORMALIZE)
                cmake_path(GET source PARENT_PATH home)
                file(RELATIVE_PATH home ${PROJECT_SOURCE_DIR} ${home})
                list(APPEND homes ${home})
            endforeach()
            list(REMOVE_DUPLICATES homes)
            list(JOIN homes "," homes)
            string(APPEND lines "target|${target}|${homes}|${links}\n")
        endforeach()
    endwhile()
    foreach(pending IN LISTS A_PENDING)
        string(REGEX REPLACE "[ \t]" "" pending "${pending}")
        string(APPEND lines "pending|${pending}\n")
    endforeach()
    if(TELLARION_CORE_ONLY)
        string(APPEND lines "partial\n")
    endif()
    set(record ${CMAKE_BINARY_DIR}/architecture-links.txt)
    file(WRITE ${record} "${lines}")

    add_test(NAME architecture_links
             COMMAND ${CMAKE_COMMAND} -DRECORD=${record} -DTABLE=${PROJECT_SOURCE_DIR}/docs/ARCHITECTURE.md
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckArchitectureLinks.cmake)
    set_tests_properties(architecture_links PROPERTIES TIMEOUT 30)

    # The check itself must see an upward link.
    set(upward ${CMAKE_BINARY_DIR}/architecture-links-upward.txt)
    file(WRITE ${upward} "partial\ntarget|tellarion_core|src/core|Qt6::Core,tellarion_mainwindow\n")
    add_test(NAME architecture_links_sees_upward_link
             COMMAND ${CMAKE_COMMAND} -DRECORD=${upward} -DTABLE=${PROJECT_SOURCE_DIR}/docs/ARCHITECTURE.md
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckArchitectureLinks.cmake)
    set_tests_properties(architecture_links_sees_upward_link PROPERTIES TIMEOUT 30
        PASS_REGULAR_EXPRESSION "tellarion_core links tellarion_mainwindow, which the table does not allow")
endfunction()
