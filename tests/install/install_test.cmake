# Installs the build tree into a fresh prefix, builds the small host against it with
# find_package(Sorvik) and with pkg-config, registers the installed module in a store of the
# test's own, and runs the hosts. STEP picks the part: `prefix` installs and registers (the
# fixture the other two share) and lays out the host's sources, the examples taken from
# docs/cpp.md; `cmake-host` and `pkg-config-hosts` build and run their hosts. Any failing step
# fails the test.
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
    endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(host ${WORK_DIR}/host)
set(flags "")
if(SANITIZE)
    set(flags "-fsanitize=${SANITIZE}")
endif()
# The hosts create PLC through the registration that the installed CLI writes.
set(ENV{SORVIK_REGISTRY} ${WORK_DIR}/registry.reg)

if(STEP STREQUAL "prefix")
    file(REMOVE_RECURSE ${WORK_DIR})
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
    run(${prefix}/bin/sorvik register)
    # The installed gateway finds its libraries and accepts the example config it ships with.
    file(GLOB example ${prefix}/share/sorvik-gateway/example.toml)
    run(${prefix}/bin/sorvik-gateway --config ${example} --check)
    file(COPY ${HOST_SOURCE}/ DESTINATION ${host})
    run(/usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/../docs/doc_snippets.py extract-cpp
        ${CMAKE_CURRENT_LIST_DIR}/../.. ${host})
elseif(STEP STREQUAL "cmake-host")
    file(REMOVE_RECURSE ${WORK_DIR}/cmake-host)
    run(${CMAKE_COMMAND} -S ${host} -B ${WORK_DIR}/cmake-host -G Ninja
        -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${flags}")
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
    run(${WORK_DIR}/cmake-host/host)
elseif(STEP STREQUAL "pkg-config-hosts")
    find_program(PKG_CONFIG pkg-config REQUIRED)
    file(GLOB pc_file ${prefix}/*/pkgconfig/sorvik.pc ${prefix}/*/*/pkgconfig/sorvik.pc)
    get_filename_component(pc_dir "${pc_file}" DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} ${pc_dir})
    separate_arguments(san_flags UNIX_COMMAND "${flags}")
    foreach(pair "sorvik;host.cpp;pc-host" "sorvik-client;client_example.cpp;pc-client")
        list(GET pair 0 package)
        list(GET pair 1 source)
        list(GET pair 2 program)
        execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${package} OUTPUT_VARIABLE pc_flags
            OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
        run(${CXX} -std=c++20 ${san_flags} ${host}/${source} -o ${WORK_DIR}/${program}
            ${pc_flags})
    endforeach()
    run(${WORK_DIR}/pc-host)
else()
    message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
