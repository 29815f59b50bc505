# Sources of sorvik_core (subsystems 1 to 5 and the late binding glue), shared by the POSIX and
# the Windows builds.
file(GLOB SORVIK_CORE_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/messaging/*.cpp
    ${CMAKE_SOURCE_DIR}/src/automation/*.cpp
    ${CMAKE_SOURCE_DIR}/src/features/*.cpp
    ${CMAKE_SOURCE_DIR}/src/notification/*.cpp
    ${CMAKE_SOURCE_DIR}/src/connection/*.cpp
    ${CMAKE_SOURCE_DIR}/src/plc/*.cpp)
