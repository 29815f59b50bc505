# The suites that need nothing of POSIX, built with mingw and run under Wine (one CTest per
# folder, as on POSIX), and the clients of the registered DLL. GoogleTest is built here from the
# sources that Debian ships. The tests share one Wine prefix, made fresh by the first test.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Wine's loader of the tree's bitness; 32-bit programs run in the 64-bit prefix's WoW64 part.
if(SORVIK_ARCH STREQUAL x86)
    set(SORVIK_WINE /usr/lib/wine/wine CACHE FILEPATH "Wine's loader for 32-bit programs")
else()
    set(SORVIK_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine's loader for 64-bit programs")
endif()
set(SORVIK_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "The lane's own Wine prefix")
set(SORVIK_CONTROLLER ${CMAKE_SOURCE_DIR}/build/asan-ubsan/tools/controller/sorvik-controller
    CACHE FILEPATH "The native simulator that the clients talk to")
set(SORVIK_WINE_ENV WINEPREFIX=${SORVIK_WINEPREFIX} WINEDEBUG=-all WINE=${SORVIK_WINE}
    WINEDLLOVERRIDES=mscoree,mshtml=)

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
add_test(NAME wine_prefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix)
add_test(NAME wine_shutdown COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix stop)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${SORVIK_WINE_ENV}")
set_tests_properties(wine_shutdown PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${SORVIK_WINE_ENV}")

# Tests that meet in the prefix's registry take turns.
function(sorvik_wine_test name)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine_registry
        TIMEOUT 300 ENVIRONMENT "${SORVIK_WINE_ENV}")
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
    add_test(NAME sorvik_${dir}_tests COMMAND ${SORVIK_WINE} $<TARGET_FILE:sorvik_${dir}_tests>
        --gtest_filter=-${SORVIK_WINE_SKIPS})
    sorvik_wine_test(sorvik_${dir}_tests)
endforeach()

# The clients of the registered DLL: a C++ program, one on the client library, a VBScript and
# sorvik.exe, against the native simulator; in the x86 tree beside the x64 tree's DLL and clients.
add_executable(com_client ${CMAKE_SOURCE_DIR}/tests/windows/com_client.cpp
    ${CMAKE_SOURCE_DIR}/tests/windows/client_sink.cpp ${CMAKE_SOURCE_DIR}/tests/windows/ole_values.cpp)
target_include_directories(com_client PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tools)
target_compile_definitions(com_client PRIVATE SORVIK_VERSION_TEXT="${PROJECT_VERSION}")
target_link_libraries(com_client PRIVATE ole32 oleaut32 uuid version)
add_executable(library_client ${CMAKE_SOURCE_DIR}/tests/windows/library_client.cpp)
target_link_libraries(library_client PRIVATE sorvik_client)
set(SORVIK_CLIENTS_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/wine-clients
    ${CMAKE_SOURCE_DIR}/tests/windows/client.vbs ${SORVIK_CONTROLLER})
set(SORVIK_OWN_CLIENTS $<TARGET_FILE:sorvik> $<TARGET_FILE:com_client> $<TARGET_FILE:library_client>)
if(SORVIK_ARCH STREQUAL x86)
    # Both DLLs in one prefix, each host of its own bitness: the x64 ones come from the x64 tree.
    add_test(NAME windows_clients COMMAND ${SORVIK_CLIENTS_SCRIPT} 32 ${SORVIK_OWN_CLIENTS}
        64 ${SORVIK_X64_TREE}/sorvik.dll ${SORVIK_X64_TREE}/com_client.exe
        ${SORVIK_X64_TREE}/library_client.exe)
    add_test(NAME windows_cli COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-cli ${SORVIK_CONTROLLER}
        32 $<TARGET_FILE:sorvik_cli> 64 ${SORVIK_X64_TREE}/sorvik.exe)
    add_test(NAME windows_installer COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-installer
        ${SORVIK_SETUP} ${SORVIK_CONTROLLER})
    sorvik_wine_test(windows_installer)
else()
    add_test(NAME windows_clients COMMAND ${SORVIK_CLIENTS_SCRIPT} 64 ${SORVIK_OWN_CLIENTS})
    add_test(NAME windows_cli COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-cli ${SORVIK_CONTROLLER}
        64 $<TARGET_FILE:sorvik_cli>)
endif()
sorvik_wine_test(windows_clients)
sorvik_wine_test(windows_cli)

# The win32 backends' own rules (files named *_wintest.cpp, which the POSIX suites never see).
file(GLOB SORVIK_WIN32_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/unit/*_wintest.cpp)
add_executable(sorvik_win32_tests ${SORVIK_WIN32_TEST_SOURCES})
target_link_libraries(sorvik_win32_tests PRIVATE sorvik_core GTest::gtest GTest::gtest_main)
add_test(NAME sorvik_win32_tests COMMAND ${SORVIK_WINE} $<TARGET_FILE:sorvik_win32_tests>)
sorvik_wine_test(sorvik_win32_tests)
