# `make package`: Debian packages of this tree (CPack's DEB generator), one per install component:
#   sorvik             the module, the runtime, the client library and the CLI; its maintainer
#                      scripts register the module for every user and remove that again
#   sorvik-dev         the headers, the CMake package and the pkg-config files
#   sorvik-controller  the simulator        sorvik-gateway   the gateway, its unit, a config
#   sorvik-explorer    the explorer         python3-sorvik   the Python package
# The version is the project's; dependencies on Debian's packages come from dpkg-shlibdeps.
set(SORVIK_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
set(SORVIK_MAINTAINER "Sorvik developers <sorvik@packages.invalid>")

# The Python package states its version too; a package must not carry two.
file(STRINGS ${CMAKE_SOURCE_DIR}/python/sorvik/__init__.py _sorvik_py_version
    REGEX "^__version__ = ")
if(NOT _sorvik_py_version STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "python/sorvik/__init__.py says ${_sorvik_py_version}; the project's "
        "version is ${PROJECT_VERSION}")
endif()

# Debian's layout: the Python package where Debian's python3 looks, pointing at the module and
# the simulator of the other packages rather than carrying copies of them.
set(_sorvik_py_dir lib/python3/dist-packages/sorvik)
install(TARGETS _sorvik LIBRARY DESTINATION ${_sorvik_py_dir} COMPONENT python3 EXCLUDE_FROM_ALL)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/sorvik/ DESTINATION ${_sorvik_py_dir}
    COMPONENT python3 EXCLUDE_FROM_ALL PATTERN __pycache__ EXCLUDE)
set(_sorvik_py_links ${CMAKE_BINARY_DIR}/python3-links)
file(RELATIVE_PATH _module_from_py /${_sorvik_py_dir} /${CMAKE_INSTALL_LIBDIR}/libsorvik.so)
file(RELATIVE_PATH _controller_from_py /${_sorvik_py_dir} /${CMAKE_INSTALL_BINDIR}/sorvik-controller)
file(MAKE_DIRECTORY ${_sorvik_py_links})
file(CREATE_LINK ${_module_from_py} ${_sorvik_py_links}/libsorvik.so SYMBOLIC)
file(CREATE_LINK ${_controller_from_py} ${_sorvik_py_links}/sorvik-controller SYMBOLIC)
install(FILES ${_sorvik_py_links}/libsorvik.so ${_sorvik_py_links}/sorvik-controller
    DESTINATION ${_sorvik_py_dir} COMPONENT python3 EXCLUDE_FROM_ALL)

# The gateway's example config where its unit looks, as a conffile.
install(FILES ${CMAKE_SOURCE_DIR}/tools/gateway/example.toml DESTINATION /etc/sorvik-gateway
    COMPONENT gateway EXCLUDE_FROM_ALL)

# The README with the manuals it links to (docs/ beside it, so that its links hold) and the
# reason the module keeps an unversioned name, beside the package; the gateway's example config
# among its docs too.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${SORVIK_PACKAGE_DIR}/README.Debian
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sorvik COMPONENT sorvik EXCLUDE_FROM_ALL)
file(GLOB _sorvik_manuals CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${_sorvik_manuals} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sorvik/docs
    COMPONENT sorvik EXCLUDE_FROM_ALL)
install(FILES ${SORVIK_PACKAGE_DIR}/sorvik.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME sorvik COMPONENT sorvik
    EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/tools/gateway/example.toml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sorvik-gateway/examples COMPONENT gateway
    EXCLUDE_FROM_ALL)

# Each package's copyright and changelog, as Debian wants them.
string(TIMESTAMP SORVIK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${SORVIK_PACKAGE_DIR}/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/debian/changelog COMMAND_ERROR_IS_FATAL ANY)
set(_sorvik_packages sorvik:sorvik dev:sorvik-dev controller:sorvik-controller
    gateway:sorvik-gateway explorer:sorvik-explorer python3:python3-sorvik)
foreach(entry ${_sorvik_packages})
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 component)
    list(GET entry 1 package)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
    install(FILES ${SORVIK_PACKAGE_DIR}/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
        EXCLUDE_FROM_ALL)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
endforeach()

foreach(script postinst prerm postrm)
    configure_file(${SORVIK_PACKAGE_DIR}/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    list(APPEND CPACK_DEBIAN_SORVIK_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/${script})
endforeach()
# The runtime and the client library are in ld.so's cache at once.
list(APPEND CPACK_DEBIAN_SORVIK_PACKAGE_CONTROL_EXTRA ${SORVIK_PACKAGE_DIR}/triggers)
configure_file(${SORVIK_PACKAGE_DIR}/gateway.conffiles ${CMAKE_BINARY_DIR}/debian/conffiles COPYONLY)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME sorvik)
set(CPACK_PACKAGE_VENDOR "Sorvik developers")
set(CPACK_PACKAGE_CONTACT ${SORVIK_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/debs)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in this tree; the packages that use them depend on sorvik.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/src ${CMAKE_BINARY_DIR}/client)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(_sorvik_exact "sorvik (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ${_sorvik_exact})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_DEPENDS ${_sorvik_exact})
set(CPACK_DEBIAN_EXPLORER_PACKAGE_DEPENDS ${_sorvik_exact})
set(CPACK_DEBIAN_PYTHON3_PACKAGE_DEPENDS
    "${_sorvik_exact}, python3 (>= 3.11), python3 (<< 3.12)")
set(CPACK_DEBIAN_PYTHON3_PACKAGE_RECOMMENDS sorvik-controller)
set(CPACK_DEBIAN_PYTHON3_PACKAGE_SECTION python)

set(CPACK_COMPONENT_SORVIK_DESCRIPTION "client component for industrial controllers
Sorvik finds controllers that carry their own web server, connects to them,
reads and writes their features and reports changes. This package holds the
component (a COM-style module), its runtime, the C++ client library and the
sorvik command, and registers the component for every user of the machine.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files for the Sorvik client component
The public headers of the Sorvik runtime and of the C++ client library, with
a CMake package (find_package(Sorvik)) and pkg-config files (sorvik,
sorvik-client).")
set(CPACK_COMPONENT_CONTROLLER_DESCRIPTION "controller simulator for Sorvik
sorvik-controller answers as a controller would: every protocol message,
discovery, changes over time and injected faults. For tests, demos and anyone
without hardware.")
set(CPACK_COMPONENT_GATEWAY_DESCRIPTION "Sorvik gateway from controllers to MQTT
sorvik-gateway publishes controllers' features to an MQTT broker as retained
values, writes back what is published to it, and queues changes while the
broker is away. A systemd unit runs one gateway per config file.")
set(CPACK_COMPONENT_EXPLORER_DESCRIPTION "local web page on Sorvik controllers
sorvik-explorer serves a page on this machine that lists controllers and
their features, shows live values and trends, and writes attributes.")
set(CPACK_COMPONENT_PYTHON3_DESCRIPTION "Python client for Sorvik controllers
The sorvik package for Python 3: browse, connect to, read, write and watch
controllers, with asyncio support and a test fixture on the simulator.")

include(CPack)
