# The installer and the zip for those who deploy by hand, made in the x86 tree from its own DLL
# and sorvik.exe and the x64 tree's: one staging folder (x64\, x86\, the README with the manuals
# a Windows user reads in docs\, and the VBScript example) that
# both are made from. Not part of "all", as it needs the x64 tree built first.
find_program(SORVIK_MAKENSIS makensis REQUIRED)
find_program(SORVIK_X64_STRIP x86_64-w64-mingw32-strip REQUIRED)
set(SORVIK_PACKAGE sorvik-${PROJECT_VERSION})
set(SORVIK_STAGE ${CMAKE_BINARY_DIR}/package/${SORVIK_PACKAGE})
set(SORVIK_SETUP ${CMAKE_BINARY_DIR}/sorvik-setup-${PROJECT_VERSION}.exe)
set(SORVIK_ZIP ${CMAKE_BINARY_DIR}/${SORVIK_PACKAGE}-windows.zip)
set(SORVIK_NSI ${CMAKE_SOURCE_DIR}/packaging/windows/sorvik.nsi)
set(SORVIK_PACKAGE_DOCS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/windows/example.vbs)
set(SORVIK_PACKAGE_MANUALS)
foreach(manual windows cli settings cpp)
    list(APPEND SORVIK_PACKAGE_MANUALS ${CMAKE_SOURCE_DIR}/docs/${manual}.md)
endforeach()

# Setup's own editor of the system PATH, which may be longer than an NSIS string: a 32-bit
# program without a console, which setup and the uninstaller carry and run from a temporary folder.
add_executable(path_entry WIN32 ${CMAKE_SOURCE_DIR}/packaging/windows/path_entry.cpp)
target_link_options(path_entry PRIVATE -municode)
set(SORVIK_PATH_ENTRY ${CMAKE_BINARY_DIR}/package/path_entry.exe)

foreach(file sorvik.dll Interfaces.tlb sorvik.tlb sorvik.exe)
    list(APPEND SORVIK_X64_FILES ${SORVIK_X64_TREE}/${file})
    list(APPEND SORVIK_X86_FILES ${CMAKE_BINARY_DIR}/${file})
endforeach()

add_custom_command(OUTPUT ${SORVIK_SETUP} ${SORVIK_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${SORVIK_STAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SORVIK_STAGE}/x64 ${SORVIK_STAGE}/x86
            ${SORVIK_STAGE}/docs
    COMMAND ${CMAKE_COMMAND} -E copy ${SORVIK_X64_FILES} ${SORVIK_STAGE}/x64
    COMMAND ${CMAKE_COMMAND} -E copy ${SORVIK_X86_FILES} ${SORVIK_STAGE}/x86
    COMMAND ${CMAKE_COMMAND} -E copy ${SORVIK_PACKAGE_DOCS} ${SORVIK_STAGE}
    COMMAND ${CMAKE_COMMAND} -E copy ${SORVIK_PACKAGE_MANUALS} ${SORVIK_STAGE}/docs
    # What users get carries no debug information.
    COMMAND ${SORVIK_X64_STRIP} --strip-debug ${SORVIK_STAGE}/x64/sorvik.dll
            ${SORVIK_STAGE}/x64/sorvik.exe
    COMMAND ${CMAKE_STRIP} --strip-debug ${SORVIK_STAGE}/x86/sorvik.dll
            ${SORVIK_STAGE}/x86/sorvik.exe
    COMMAND ${CMAKE_STRIP} --strip-all -o ${SORVIK_PATH_ENTRY} $<TARGET_FILE:path_entry>
    COMMAND ${SORVIK_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${SORVIK_STAGE}
            -DPATH_ENTRY=${SORVIK_PATH_ENTRY} -DOUTFILE=${SORVIK_SETUP} ${SORVIK_NSI}
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
            ${CMAKE_COMMAND} -E tar cf ${SORVIK_ZIP} --format=zip ${SORVIK_PACKAGE}
    DEPENDS sorvik sorvik_cli sorvik_type_libraries path_entry ${SORVIK_X86_FILES} ${SORVIK_X64_FILES} ${SORVIK_NSI}
            ${SORVIK_PACKAGE_DOCS} ${SORVIK_PACKAGE_MANUALS}
    VERBATIM)
add_custom_target(windows_installer DEPENDS ${SORVIK_SETUP} ${SORVIK_ZIP})
