# The Windows build: sorvik.dll from the same sources as the POSIX module (sorvik_core and
# src/server) over the win32 backends, its two type libraries made by widl, and the suites that
# run under Wine. Needs the mingw-w64 toolchain file; everything links statically against the
# compiler's runtime, so the DLL and the test programs need nothing beside the system.
enable_language(C RC)
add_link_options(-static)

# One tree builds one architecture: x64 (8-byte BSTR and 24-byte VARIANT elements) or x86
# (4 and 16), chosen by the toolchain file; the sources, CLSIDs and type libraries are the same.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(SORVIK_ARCH x86)
    set(SORVIK_WINE_ARCH i386)
    set(SORVIK_WINE_LIBDIR i386-linux-gnu)
else()
    set(SORVIK_ARCH x64)
    set(SORVIK_WINE_ARCH x86_64)
    set(SORVIK_WINE_LIBDIR x86_64-linux-gnu)
endif()

find_program(SORVIK_WIDL NAMES ${SORVIK_MINGW_TRIPLE}-widl REQUIRED)
set(SORVIK_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Wine's IDL files")
set(SORVIK_WINE_TLB_DIR /usr/lib/${SORVIK_WINE_LIBDIR}/wine/${SORVIK_WINE_ARCH}-windows
    CACHE PATH "Where widl finds stdole2.tlb")

set(SORVIK_WIDL_FLAGS -I${SORVIK_WINE_IDL_DIR} -I${CMAKE_SOURCE_DIR}/idl
    -L${SORVIK_WINE_TLB_DIR} -t)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/Interfaces.tlb
    COMMAND ${SORVIK_WIDL} ${SORVIK_WIDL_FLAGS} -o ${CMAKE_BINARY_DIR}/Interfaces.tlb
            ${CMAKE_SOURCE_DIR}/idl/interfaces.idl
    DEPENDS ${CMAKE_SOURCE_DIR}/idl/interfaces.idl VERBATIM)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/sorvik.tlb
    COMMAND ${SORVIK_WIDL} ${SORVIK_WIDL_FLAGS} -o ${CMAKE_BINARY_DIR}/sorvik.tlb
            ${CMAKE_SOURCE_DIR}/idl/sorvik.idl
    DEPENDS ${CMAKE_SOURCE_DIR}/idl/sorvik.idl ${CMAKE_SOURCE_DIR}/idl/interfaces.idl VERBATIM)
add_custom_target(sorvik_type_libraries ALL
    DEPENDS ${CMAKE_BINARY_DIR}/Interfaces.tlb ${CMAKE_BINARY_DIR}/sorvik.tlb)

file(GLOB SORVIK_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/win32/*.cpp)
add_library(sorvik_core STATIC ${SORVIK_CORE_SOURCES} ${SORVIK_WIN32_SOURCES})
target_include_directories(sorvik_core PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(sorvik_core PUBLIC oleaut32 ole32 uuid wininet ws2_32 advapi32)

file(GLOB SORVIK_SERVER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/server/*.cpp)
set(SORVIK_RC ${CMAKE_SOURCE_DIR}/src/server/win32/sorvik.rc)
configure_file(${CMAKE_SOURCE_DIR}/src/server/win32/version.h.in ${CMAKE_BINARY_DIR}/version.h @ONLY)
set_source_files_properties(${SORVIK_RC} PROPERTIES OBJECT_DEPENDS
    "${CMAKE_BINARY_DIR}/sorvik.tlb;${CMAKE_BINARY_DIR}/version.h")
add_library(sorvik SHARED ${SORVIK_SERVER_SOURCES} ${SORVIK_RC}
    ${CMAKE_SOURCE_DIR}/src/server/win32/sorvik.def)
set_target_properties(sorvik PROPERTIES PREFIX "" OUTPUT_NAME sorvik)
target_include_directories(sorvik PRIVATE ${CMAKE_BINARY_DIR})
target_link_libraries(sorvik PRIVATE sorvik_core)
add_dependencies(sorvik sorvik_type_libraries)

# The client library over real COM; static, so that hosts carry it inside their program.
file(GLOB SORVIK_CLIENT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/client/*.cpp
    ${CMAKE_SOURCE_DIR}/client/win32/*.cpp)
add_library(sorvik_client STATIC ${SORVIK_CLIENT_SOURCES})
target_include_directories(sorvik_client PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_include_directories(sorvik_client PRIVATE ${CMAKE_SOURCE_DIR}/client
    ${CMAKE_SOURCE_DIR}/client/module ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(sorvik_client PUBLIC ole32 oleaut32 uuid advapi32)

# sorvik.exe, the CLI on that client library, with the registry and the loader of Windows. Its
# header-only libraries come from the build machine, seen through a folder of their own so that
# the host's other headers stay out of the mingw build.
set(SORVIK_CLI_HEADERS ${CMAKE_BINARY_DIR}/cli-headers)
file(MAKE_DIRECTORY ${SORVIK_CLI_HEADERS})
file(CREATE_LINK /usr/include/CLI ${SORVIK_CLI_HEADERS}/CLI SYMBOLIC)
file(CREATE_LINK /usr/include/nlohmann ${SORVIK_CLI_HEADERS}/nlohmann SYMBOLIC)
file(GLOB SORVIK_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/cli/*.cpp
    ${CMAKE_SOURCE_DIR}/tools/cli/win32/*.cpp)
add_executable(sorvik_cli ${SORVIK_CLI_SOURCES})
set_target_properties(sorvik_cli PROPERTIES OUTPUT_NAME sorvik)
target_include_directories(sorvik_cli PRIVATE ${CMAKE_SOURCE_DIR}/tools/cli
    ${CMAKE_SOURCE_DIR}/client/module ${CMAKE_SOURCE_DIR}/src)
target_include_directories(sorvik_cli SYSTEM PRIVATE ${SORVIK_CLI_HEADERS})
# `sorvik register` without an argument registers the sorvik.dll beside it.
target_compile_definitions(sorvik_cli PRIVATE SORVIK_MODULE_FROM_BIN="sorvik.dll")
target_link_libraries(sorvik_cli PRIVATE sorvik_client advapi32 ws2_32 shell32)
add_dependencies(sorvik_cli sorvik)

# The x86 tree also packages both architectures, and runs both in its lane.
if(SORVIK_ARCH STREQUAL x86)
    set(SORVIK_X64_TREE "" CACHE PATH "The x64 Windows tree whose DLL and clients go beside ours")
    if(NOT SORVIK_X64_TREE)
        message(FATAL_ERROR "The x86 tree needs the x64 one: set SORVIK_X64_TREE, as the "
            "windows-x86 preset does")
    endif()
    include(${CMAKE_CURRENT_LIST_DIR}/windows-installer.cmake)
endif()

if(SORVIK_TESTS)
    include(${CMAKE_CURRENT_LIST_DIR}/windows-tests.cmake)
endif()
