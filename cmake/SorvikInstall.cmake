# `make install PREFIX=...`: the module, the runtime, the client library, the public headers, the
# CLI, the simulator and the explorer, with a CMake package (find_package(Sorvik): Sorvik::runtime,
# Sorvik::client, Sorvik::module) and pkg-config files (sorvik, sorvik-client). Hosts link the
# runtime or the client library; the module is found through its registration.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SORVIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sorvik)

# The machine-wide store of registrations that every user's HKEY_CLASSES_ROOT falls back on:
# /etc for a system prefix, else the prefix's own sysconfdir.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
    set(_sorvik_store_dir /etc)
else()
    set(_sorvik_store_dir ${CMAKE_INSTALL_FULL_SYSCONFDIR})
endif()
set(SORVIK_SYSTEM_STORE ${_sorvik_store_dir}/sorvik/registry.reg CACHE FILEPATH
    "The machine-wide store of registrations (sorvik register --system)")
target_compile_definitions(sorvik_runtime PRIVATE SORVIK_SYSTEM_STORE="${SORVIK_SYSTEM_STORE}")

# Installed programs and the module find their libraries beside them, wherever the prefix is.
file(RELATIVE_PATH _sorvik_lib_from_bin /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(sorvik_cli sorvik-controller sorvik-explorer PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_sorvik_lib_from_bin}")
set_target_properties(sorvik sorvik_client PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(sorvik_runtime PROPERTIES EXPORT_NAME runtime)
set_target_properties(sorvik_client PROPERTIES EXPORT_NAME client)
set_target_properties(sorvik PROPERTIES EXPORT_NAME module)

# Components are the Debian packages (cmake/SorvikPackage.cmake): sorvik, dev, controller,
# gateway, explorer. The unversioned names that the linker looks for belong to the -dev package;
# the module has none, it is loaded by path.
install(TARGETS sorvik_runtime sorvik_client sorvik EXPORT SorvikTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sorvik NAMELINK_COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS sorvik_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sorvik)
install(TARGETS sorvik-controller RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT controller)
install(TARGETS sorvik-explorer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT explorer)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/sorvik DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT dev FILES_MATCHING PATTERN "*.h")

install(EXPORT SorvikTargets NAMESPACE Sorvik:: DESTINATION ${SORVIK_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/SorvikConfig.cmake.in
    ${CMAKE_BINARY_DIR}/SorvikConfig.cmake INSTALL_DESTINATION ${SORVIK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/SorvikConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/SorvikConfig.cmake ${CMAKE_BINARY_DIR}/SorvikConfigVersion.cmake
    DESTINATION ${SORVIK_CMAKE_DIR} COMPONENT dev)

# The .pc files find the prefix from where they lie, so `cmake --install --prefix` may move them;
# whether they need an -rpath is decided at install time (cmake/SorvikPcFiles.cmake).
set(_sorvik_pc_system_dirs ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES})
install(CODE "
    set(SORVIK_PC_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
    set(SORVIK_PC_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
    set(SORVIK_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(SORVIK_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(SORVIK_PC_SYSTEM_DIRS \"${_sorvik_pc_system_dirs}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/SorvikPcFiles.cmake\")" COMPONENT dev)

# The manual pages (packaging/man), gzipped as Debian has them.
set(_sorvik_programs sorvik_cli:sorvik:sorvik sorvik-controller:sorvik-controller:controller
    sorvik-gateway:sorvik-gateway:gateway sorvik-explorer:sorvik-explorer:explorer)
set(SORVIK_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(_sorvik_man_programs)
foreach(entry ${_sorvik_programs})
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 target)
    list(GET entry 1 name)
    list(GET entry 2 component)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${name}.1 ${SORVIK_MAN_DIR}/${name}.1 @ONLY)
    execute_process(COMMAND gzip -9nkf ${SORVIK_MAN_DIR}/${name}.1 COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${SORVIK_MAN_DIR}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT ${component})
    list(APPEND _sorvik_man_programs $<TARGET_FILE:${target}>)
endforeach()

if(SORVIK_TESTS)
    add_test(NAME Package.ManPagesNameEveryOption
        COMMAND ${CMAKE_SOURCE_DIR}/tests/package/man_pages.sh ${SORVIK_MAN_DIR} ${_sorvik_man_programs})
    set_tests_properties(Package.ManPagesNameEveryOption PROPERTIES LABELS package TIMEOUT 60)
    add_test(NAME Package.MakeCheckAsksOnlyForThePosixPackages
        COMMAND ${CMAKE_SOURCE_DIR}/tests/package/install_deps_test.sh ${CMAKE_SOURCE_DIR})
    set_tests_properties(Package.MakeCheckAsksOnlyForThePosixPackages PROPERTIES LABELS package
        TIMEOUT 60)
    add_test(NAME Package.LibrariesHaveVersionedSonamesAndExportTheirApi
        COMMAND ${CMAKE_SOURCE_DIR}/tests/package/library_abi.sh $<TARGET_FILE:sorvik_runtime>
            $<TARGET_FILE:sorvik_client>)
    set_tests_properties(Package.LibrariesHaveVersionedSonamesAndExportTheirApi PROPERTIES
        LABELS package)
    # docs/python.md makes venv/ at the top of the clone.
    add_test(NAME Package.ReadmeVenvStaysOutOfGitStatus
        COMMAND git -C ${CMAKE_SOURCE_DIR} check-ignore -q venv/bin/python)
    set_tests_properties(Package.ReadmeVenvStaysOutOfGitStatus PROPERTIES LABELS package)
    # Installs into a temporary prefix once, then builds a small host against it both ways at once.
    foreach(pair "prefix;PrefixInstallsAndRegisters" "cmake-host;CMakeHostBuildsAgainstInstalledTree"
            "pkg-config-hosts;PkgConfigHostsBuildAgainstInstalledTree")
        list(GET pair 0 step)
        list(GET pair 1 name)
        set(name Install.${name})
        add_test(NAME ${name}
            COMMAND ${CMAKE_COMMAND} -DSTEP=${step} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                -DHOST_SOURCE=${CMAKE_SOURCE_DIR}/tests/install/host
                -DWORK_DIR=${CMAKE_BINARY_DIR}/tests/install-work
                -DCXX=${CMAKE_CXX_COMPILER} "-DSANITIZE=${SORVIK_SANITIZE}"
                -P ${CMAKE_SOURCE_DIR}/tests/install/install_test.cmake)
        set_tests_properties(${name} PROPERTIES LABELS install TIMEOUT 300)
        if(step STREQUAL "prefix")
            set_tests_properties(${name} PROPERTIES FIXTURES_SETUP installed_prefix)
        else()
            set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED installed_prefix)
        endif()
    endforeach()
endif()
