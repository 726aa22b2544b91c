# tellarion_add_test(<name> SOURCES ... LIBS ... [DISPLAY] [WINDOW_MANAGER] [WAYLAND]
#                    [WINDOW_MANAGERS openbox|xfwm4|mutter ...]
#                    [SCREEN WxHxDEPTH] [MONITORS "NAME WxH+X+Y" ...]
#                    [TIMEOUT s] [ENV k=v ...] [LOCKS resource ...] [STAGE dir=path ...])
#
# Each test executable gets a directory of its own: the program keeps its
# configuration beside the executable, so tests running in parallel must not
# share one. DISPLAY tests run on a private X server of their own
# (tests/support/desktop-session.sh: Xvfb, one screen of SCREEN, 1920x1080x24
# unless given), split into RandR MONITORS when given (a leading * in NAME
# marks the primary); the others use the offscreen platform. WINDOW_MANAGER
# tests run once under each window manager of the common desktops, each
# managing that X server as on a desktop: <name> under openbox, <name>_xfwm4
# and <name>_mutter from copies of the executable in directories of their
# own; they see TELLARION_WINDOW_MANAGER=openbox, xfwm4 or mutter.
# WINDOW_MANAGERS names fewer of them, for a test known to fail under one.
# MONITORS and WINDOW_MANAGER imply DISPLAY.
# WAYLAND tests run natively in a private Wayland desktop with the desktop
# portals, as an unprivileged account, from a copy of the executable and of
# each STAGE entry (tests/wayland/wayland-session.sh).
function(tellarion_add_test name)
    cmake_parse_arguments(T "DISPLAY;WINDOW_MANAGER;WAYLAND" "TIMEOUT;SCREEN"
                          "SOURCES;LIBS;ENV;LOCKS;MONITORS;STAGE;WINDOW_MANAGERS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(NOT T_SCREEN)
        set(T_SCREEN 1920x1080x24)
    endif()
    set(session sh ${PROJECT_SOURCE_DIR}/tests/support/desktop-session.sh --size ${T_SCREEN})
    foreach(monitor IN LISTS T_MONITORS)
        list(APPEND session --monitor "${monitor}")
    endforeach()
    if(T_WINDOW_MANAGERS)
        set(T_WINDOW_MANAGER TRUE)
    else()
        set(T_WINDOW_MANAGERS ${TELLARION_WINDOW_MANAGERS})
    endif()
    if(T_WINDOW_MANAGER)
        tellarion_window_manager_tests(${name} "${T_WINDOW_MANAGERS}" "${session}" "${T_TIMEOUT}" "${T_LOCKS}"
                                       ${T_ENV})
        return()
    endif()
    if(T_DISPLAY OR T_MONITORS)
        add_test(NAME ${name} COMMAND ${session} -- $<TARGET_FILE:${name}>)
        set(env "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu" "QT_QPA_PLATFORM=xcb")
    elseif(T_WAYLAND)
        # The staged copy finds the core library beside it: the session may
        # cover the /tmp that the build lies under.
        set(stage --stage tests/${name}=$<TARGET_FILE:${name}> --stage tests/${name}=$<TARGET_FILE:tellarion_core>)
        set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN")
        foreach(entry IN LISTS T_STAGE)
            list(APPEND stage --stage ${entry})
        endforeach()
        add_test(NAME ${name}
                 COMMAND sh ${PROJECT_SOURCE_DIR}/tests/wayland/wayland-session.sh ${stage} -- tests/${name}/${name})
        set(env "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu" "QT_QPA_PLATFORM=wayland")
    else()
        add_test(NAME ${name} COMMAND ${name})
        set(env "QT_QPA_PLATFORM=offscreen" "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")
    endif()
    tellarion_test_properties(${name} "${T_TIMEOUT}" "${T_LOCKS}" ${env} ${T_ENV})
endfunction()

# The window managers a WINDOW_MANAGER test runs under; the first keeps the
# test's own name and executable.
set(TELLARION_WINDOW_MANAGERS openbox xfwm4 mutter)

function(tellarion_window_manager_tests name managers session timeout locks)
    foreach(wm IN LISTS managers)
        if(wm STREQUAL "openbox")
            set(test ${name})
            set(exe $<TARGET_FILE:${name}>)
        else()
            set(test ${name}_${wm})
            # The configuration lives beside the executable: a copy of its
            # own, so that the runs under several managers never share one.
            set(exe ${CMAKE_BINARY_DIR}/tests/${test}/${name})
            add_custom_command(TARGET ${name} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/${test}
                COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${exe}
                VERBATIM)
        endif()
        add_test(NAME ${test} COMMAND ${session} --wm ${wm} -- ${exe})
        tellarion_test_properties(${test} "${timeout}" "${locks}" "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu"
                                  "QT_QPA_PLATFORM=xcb" "TELLARION_WINDOW_MANAGER=${wm}" ${ARGN})
    endforeach()
endfunction()

# The environment a test sees (`ARGN`), its time-out and its locks. The
# account's own settings and state of the program stay in the test's
# directory, never in the home of whoever runs the suite.
function(tellarion_test_properties test timeout locks)
    set(home ${CMAKE_BINARY_DIR}/tests/${test}/account)
    set(env "TELLARION_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "TELLARION_BINARY_DIR=${CMAKE_BINARY_DIR}"
            "XDG_CONFIG_HOME=${home}/config" "XDG_STATE_HOME=${home}/state" ${ARGN})
    set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${env}")
    # Fixed ports of the program (the capture file server's 10095) can be held
    # by one test at a time.
    if(locks)
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
endfunction()
