# The suites that need nothing of POSIX, built with mingw and run under Wine (one CTest per
# folder, as on POSIX), and the clients of the registered DLL. GoogleTest is built here from the
# sources that Debian ships.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Wine's loader of the tree's bitness; 32-bit programs run in the 64-bit prefix's WoW64 part.
if(SORVIK_ARCH STREQUAL x86)
    set(SORVIK_WINE /usr/lib/wine/wine CACHE FILEPATH "Wine's loader for 32-bit programs")
else()
    set(SORVIK_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine's loader for 64-bit programs")
endif()
# The Makefile's lanes pass the ASan tree's; without one the client tests fail and say so.
set(SORVIK_CONTROLLER "" CACHE FILEPATH "The native sorvik-controller that the clients talk to")
if(NOT SORVIK_CONTROLLER)
    message(STATUS "No SORVIK_CONTROLLER: the client tests will fail for want of a simulator")
endif()
# Every prefix of the lane is a copy of this one, booted once by the build and again only when
# Wine changes; the two Windows trees may share it.
set(SORVIK_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template CACHE PATH
    "The booted Wine prefix that the lane's prefixes are copied from")
add_custom_target(wine_template ALL
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix template ${SORVIK_WINE_TEMPLATE} VERBATIM)
set(SORVIK_WINE_ENV WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    SORVIK_WINE_TEMPLATE=${SORVIK_WINE_TEMPLATE} SORVIK_CONTROLLER=${SORVIK_CONTROLLER})

# Folder -> the test files of it that run on Windows.
set(SORVIK_WINDOWS_SUITES
    messaging answer_reader message_envelope result_code safe_array string_holder xml_node
    features feature_catalogue
    connection feature_messages feature_tables
    notification changed_feature_messages method_sync
    plc browse_messages)

# Wine's oleaut32 copies a plain VT_VARIANT and never runs out of array locks, where Windows
# refuses both; these cases hold on Windows and on our runtime, not under Wine.
set(SORVIK_WINE_SKIPS
    SafeArrayContainers.VariantElementsAreDeepCopies
    SafeArrayContainers.LockedArrayRefusesDestroyAndLocking)
list(JOIN SORVIK_WINE_SKIPS ":" SORVIK_WINE_SKIPS)

enable_testing()
# The suites share one prefix, whose wineserver stays up from the first to the last of them, and
# take turns in it as they always did: together, a 32-bit one once crashed on its way out.
set(SORVIK_WINE_SUITES_ENV ${SORVIK_WINE_ENV} WINEPREFIX=${CMAKE_BINARY_DIR}/wine)
add_test(NAME wine_prefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix start)
add_test(NAME wine_shutdown COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix stop)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine
    ENVIRONMENT "${SORVIK_WINE_SUITES_ENV}")
set_tests_properties(wine_shutdown PROPERTIES FIXTURES_CLEANUP wine
    ENVIRONMENT "${SORVIK_WINE_SUITES_ENV}")
function(sorvik_wine_suite name)
    add_test(NAME ${name} COMMAND ${SORVIK_WINE} ${ARGN})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine_suites
        TIMEOUT 120 ENVIRONMENT "${SORVIK_WINE_SUITES_ENV}")
endfunction()

# A test of the registry, the DLL's registration or a client runs a script in a prefix of its own
# (build/wine-tests/NAME, kept when the test fails), so the tests run side by side.
function(sorvik_wine_script name script)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/${script} ${ARGN})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120
        ENVIRONMENT "${SORVIK_WINE_ENV};WINEPREFIX=${CMAKE_BINARY_DIR}/wine-tests/${name}")
endfunction()

set(dir "")
foreach(entry ${SORVIK_WINDOWS_SUITES})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/${entry})
        set(dir ${entry})
        list(APPEND SORVIK_WINDOWS_DIRS ${dir})
        continue()
    endif()
    list(APPEND SORVIK_WINDOWS_${dir}_SOURCES ${CMAKE_SOURCE_DIR}/tests/${dir}/${entry}_test.cpp)
endforeach()
foreach(dir ${SORVIK_WINDOWS_DIRS})
    add_executable(sorvik_${dir}_tests ${SORVIK_WINDOWS_${dir}_SOURCES})
    target_include_directories(sorvik_${dir}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(sorvik_${dir}_tests PRIVATE sorvik_core GTest::gtest GTest::gmock
        GTest::gtest_main)
    sorvik_wine_suite(sorvik_${dir}_tests $<TARGET_FILE:sorvik_${dir}_tests>
        --gtest_filter=-${SORVIK_WINE_SKIPS})
endforeach()

# The tests' build of sorvik.dll, under the same name in a folder of its own: the shipped one's
# sources plus the entry that gives it short pauses (tests/support/hooks), which only it exports.
include(${CMAKE_SOURCE_DIR}/tests/support/hooks/testing_exports.cmake)
sorvik_testing_exports(${CMAKE_SOURCE_DIR}/src/server/win32/sorvik.def
    ${CMAKE_BINARY_DIR}/sorvik_testing.def)
add_library(sorvik_testing SHARED ${SORVIK_SERVER_SOURCES} ${SORVIK_RC}
    ${CMAKE_SOURCE_DIR}/tests/support/hooks/use_timings.cpp ${CMAKE_BINARY_DIR}/sorvik_testing.def)
set_target_properties(sorvik_testing PROPERTIES PREFIX "" OUTPUT_NAME sorvik
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testing
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testing)
target_include_directories(sorvik_testing PRIVATE ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(sorvik_testing PRIVATE sorvik_core)
add_dependencies(sorvik_testing sorvik_type_libraries)

# The shipped DLL and program export no test entry; the tests' build above does.
add_test(NAME house_exports COMMAND /usr/bin/python3
    ${CMAKE_SOURCE_DIR}/tests/house/house_check.py --objdump ${CMAKE_OBJDUMP}
    --pe $<TARGET_FILE:sorvik> --pe $<TARGET_FILE:sorvik_cli>)

# The clients of the registered DLL: a C++ program, one on the client library, a VBScript and
# sorvik.exe, against the native simulator; the programs run against the tests' build of it. The x86 tree registers the x64 tree's DLL beside its
# own and runs the clients of both bitnesses; sorvik.exe of x64 is the x64 tree's to run.
add_executable(com_client ${CMAKE_SOURCE_DIR}/tests/windows/com_client.cpp
    ${CMAKE_SOURCE_DIR}/tests/windows/client_sink.cpp ${CMAKE_SOURCE_DIR}/tests/windows/ole_values.cpp)
target_include_directories(com_client PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(com_client PRIVATE SORVIK_VERSION_TEXT="${PROJECT_VERSION}")
target_link_libraries(com_client PRIVATE ole32 oleaut32 uuid version)
add_executable(library_client ${CMAKE_SOURCE_DIR}/tests/windows/library_client.cpp)
target_link_libraries(library_client PRIVATE sorvik_client)
# The VBScript client runs in a host of our own, which gives the module the short pauses first.
add_executable(script_host ${CMAKE_SOURCE_DIR}/tests/windows/script_host.cpp)
target_include_directories(script_host PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(script_host PRIVATE ole32 oleaut32 uuid)

# A host of each bitness that holds the installed DLL loaded while setup upgrades it.
add_executable(dll_holder ${CMAKE_SOURCE_DIR}/tests/windows/dll_holder.cpp)

set(SORVIK_VBSCRIPT_CLIENT ${CMAKE_SOURCE_DIR}/tests/windows/client.vbs)
if(SORVIK_ARCH STREQUAL x86)
    set(SORVIK_CLIENT_BITS 32 64)
    set(SORVIK_DLLS 32 $<TARGET_FILE:sorvik> 64 ${SORVIK_X64_TREE}/sorvik.dll)
    set(SORVIK_TESTING_DLLS 32 $<TARGET_FILE:sorvik_testing> 64
        ${SORVIK_X64_TREE}/testing/sorvik.dll)
    set(SORVIK_CLIENTS_32 $<TARGET_FILE:com_client> $<TARGET_FILE:library_client>
        $<TARGET_FILE:script_host>)
    set(SORVIK_CLIENTS_64 ${SORVIK_X64_TREE}/com_client.exe ${SORVIK_X64_TREE}/library_client.exe
        ${SORVIK_X64_TREE}/script_host.exe)
    set(SORVIK_CLI_BITS 32)
    sorvik_wine_script(windows_installer wine-installer install ${SORVIK_SETUP})
    sorvik_wine_script(windows_installed_use wine-installer use ${SORVIK_SETUP})
    sorvik_wine_script(windows_uninstaller wine-installer uninstall ${SORVIK_SETUP})
    foreach(check long-path odd-path)
        string(REPLACE - _ name windows_installer_${check})
        sorvik_wine_script(${name} wine-installer ${check} ${SORVIK_SETUP})
    endforeach()
    sorvik_wine_script(windows_installer_held_upgrade_32 wine-installer held-upgrade
        ${SORVIK_SETUP} 32 $<TARGET_FILE:dll_holder>)
    sorvik_wine_script(windows_installer_held_upgrade_64 wine-installer held-upgrade
        ${SORVIK_SETUP} 64 ${SORVIK_X64_TREE}/dll_holder.exe)
else()
    set(SORVIK_CLIENT_BITS 64)
    set(SORVIK_DLLS 64 $<TARGET_FILE:sorvik>)
    set(SORVIK_TESTING_DLLS 64 $<TARGET_FILE:sorvik_testing>)
    set(SORVIK_CLIENTS_64 $<TARGET_FILE:com_client> $<TARGET_FILE:library_client>
        $<TARGET_FILE:script_host>)
    set(SORVIK_CLI_BITS 64)
endif()
foreach(check registration unregistration)
    sorvik_wine_script(windows_${check} wine-clients ${check} ${SORVIK_DLLS})
endforeach()
foreach(bits ${SORVIK_CLIENT_BITS})
    list(GET SORVIK_CLIENTS_${bits} 0 com)
    list(GET SORVIK_CLIENTS_${bits} 1 library)
    list(GET SORVIK_CLIENTS_${bits} 2 host)
    sorvik_wine_script(windows_vbscript_client_${bits} wine-clients vbscript ${bits} ${host}
        ${SORVIK_VBSCRIPT_CLIENT} ${SORVIK_TESTING_DLLS})
    sorvik_wine_script(windows_com_client_${bits} wine-clients com ${bits} ${com}
        ${SORVIK_TESTING_DLLS})
    sorvik_wine_script(windows_library_client_${bits} wine-clients library ${bits} ${library}
        ${SORVIK_TESTING_DLLS})
endforeach()
foreach(check registration settings commands watch ctrl-c second-ctrl-c)
    string(REPLACE - _ name windows_cli_${check}_${SORVIK_CLI_BITS})
    sorvik_wine_script(${name} wine-cli ${check} ${SORVIK_CLI_BITS} $<TARGET_FILE:sorvik_cli>)
endforeach()

# The win32 backends' own rules (files named *_wintest.cpp, which the POSIX suites never see).
file(GLOB SORVIK_WIN32_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/unit/*_wintest.cpp)
add_executable(sorvik_win32_tests ${SORVIK_WIN32_TEST_SOURCES})
target_link_libraries(sorvik_win32_tests PRIVATE sorvik_core GTest::gtest GTest::gtest_main)
sorvik_wine_suite(sorvik_win32_tests $<TARGET_FILE:sorvik_win32_tests>)
