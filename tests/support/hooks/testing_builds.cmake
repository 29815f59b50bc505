# The tests' builds of the module and of the CLI, laid out under testing/ as an install is, so
# that this CLI finds and registers this module. The module is the shipped one's objects plus the
# entry that gives it short pauses (use_timings.cpp); the CLI is the shipped one with a short
# grace after a deadline (SORVIK_STOP_GRACE_MS below, which kShortStopGrace of
# tests/support/short_timings.h repeats for the tests that read it). Neither is installed or
# packaged, and the shipped programs carry neither; the package, installer and wheel lanes use
# those. A tree without the suites (the Python lane's) builds them only when asked to.
include(GNUInstallDirs)
set(SORVIK_TESTING_DIR ${CMAKE_BINARY_DIR}/testing)
include(${CMAKE_CURRENT_LIST_DIR}/testing_exports.cmake)
set(SORVIK_TESTING_EXPORTS ${CMAKE_BINARY_DIR}/testing_exports.map)
sorvik_testing_exports(${CMAKE_SOURCE_DIR}/src/server/exports.map ${SORVIK_TESTING_EXPORTS})
add_library(sorvik_testing SHARED ${CMAKE_CURRENT_LIST_DIR}/use_timings.cpp)
target_include_directories(sorvik_testing PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(sorvik_testing PRIVATE sorvik_module_objects)
target_link_options(sorvik_testing PRIVATE -Wl,--version-script=${SORVIK_TESTING_EXPORTS}
    -Wl,--no-undefined)
set_target_properties(sorvik_testing PROPERTIES OUTPUT_NAME sorvik
    LIBRARY_OUTPUT_DIRECTORY ${SORVIK_TESTING_DIR}/${CMAKE_INSTALL_LIBDIR}
    LINK_DEPENDS ${SORVIK_TESTING_EXPORTS})
# Its own stop_signals.o stands in for the library's, which the linker then never takes.
add_executable(sorvik_cli_testing ${CMAKE_SOURCE_DIR}/tools/cli/main.cpp
    ${CMAKE_SOURCE_DIR}/tools/cli/stop_signals.cpp)
target_compile_definitions(sorvik_cli_testing PRIVATE SORVIK_STOP_GRACE_MS=1000)
target_link_libraries(sorvik_cli_testing PRIVATE sorvik_cli_lib)
set_target_properties(sorvik_cli_testing PROPERTIES OUTPUT_NAME sorvik
    RUNTIME_OUTPUT_DIRECTORY ${SORVIK_TESTING_DIR}/${CMAKE_INSTALL_BINDIR})
add_dependencies(sorvik_cli_testing sorvik_testing)
if(NOT SORVIK_TESTS)
    set_target_properties(sorvik_testing sorvik_cli_testing PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
