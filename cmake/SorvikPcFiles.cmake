# Writes the pkg-config files at install time, when the prefix is known even if `cmake --install
# --prefix` moved it. A library folder that the linker and ld.so search anyway (/usr/lib/<triplet>
# of the Debian packages) gets no -rpath: a host must not carry a search path for a system folder;
# any other prefix does, so that hosts built against it run without LD_LIBRARY_PATH.
# Set by the install(CODE) that includes this: SORVIK_PC_SOURCE_DIR, SORVIK_PC_BINARY_DIR,
# SORVIK_PC_LIBDIR, SORVIK_PC_INCLUDEDIR, SORVIK_PC_SYSTEM_DIRS, PROJECT_VERSION.
set(_sorvik_pc_libdir ${CMAKE_INSTALL_PREFIX}/${SORVIK_PC_LIBDIR})
file(REAL_PATH ${_sorvik_pc_libdir} _sorvik_pc_real)
set(SORVIK_PC_RPATH " -Wl,-rpath,\${libdir}")
foreach(dir ${SORVIK_PC_SYSTEM_DIRS})
    file(REAL_PATH ${dir} _sorvik_pc_system)
    if(_sorvik_pc_real STREQUAL _sorvik_pc_system)
        set(SORVIK_PC_RPATH "")
    endif()
endforeach()
file(RELATIVE_PATH SORVIK_PC_TO_PREFIX /${SORVIK_PC_LIBDIR}/pkgconfig /)
set(CMAKE_INSTALL_LIBDIR ${SORVIK_PC_LIBDIR})
set(CMAKE_INSTALL_INCLUDEDIR ${SORVIK_PC_INCLUDEDIR})
foreach(name sorvik sorvik-client)
    configure_file(${SORVIK_PC_SOURCE_DIR}/cmake/${name}.pc.in ${SORVIK_PC_BINARY_DIR}/pc/${name}.pc
        @ONLY)
    file(INSTALL ${SORVIK_PC_BINARY_DIR}/pc/${name}.pc
        DESTINATION ${CMAKE_INSTALL_PREFIX}/${SORVIK_PC_LIBDIR}/pkgconfig)
endforeach()
