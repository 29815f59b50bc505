# Headers of src/ that the host layer uses, as small targets: each one's include folder in the
# build tree holds links to its headers under their usual names ("platform/registry.h"), and to
# the headers of src/ that those include, and nothing else; so a host sees what it asked for and
# not the rest of src/. A change of those headers configures again, to follow their includes.
function(sorvik_seam_headers target)
    set(folder ${CMAKE_BINARY_DIR}/seam_headers/${target})
    file(REMOVE_RECURSE ${folder})
    set(pending ${ARGN})
    set(linked "")
    while(pending)
        list(POP_FRONT pending header)
        set(source ${CMAKE_SOURCE_DIR}/src/${header})
        if(header IN_LIST linked OR NOT EXISTS ${source})
            continue()
        endif()
        list(APPEND linked ${header})
        get_filename_component(parent ${folder}/${header} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${source} ${folder}/${header} SYMBOLIC)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
        file(STRINGS ${source} includes REGEX "^#include [<\"][A-Za-z0-9_/]+\\.h[>\"]")
        foreach(line ${includes})
            string(REGEX REPLACE "^#include [<\"]([A-Za-z0-9_/]+\\.h).*" "\\1" included "${line}")
            list(APPEND pending ${included})
        endforeach()
    endwhile()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${folder})
endfunction()

# The registry calls, which the runtime exports, and the owner of an open key.
sorvik_seam_headers(sorvik_seam_registry platform/registry.h platform/registry_key.h)
target_link_libraries(sorvik_seam_registry INTERFACE sorvik_runtime)
# UTF-8 and UTF-16 code points, header only.
sorvik_seam_headers(sorvik_seam_utf8 platform/posix/utf8.h)
# The catalogue's rows, header only, from which the client library explains refusals.
sorvik_seam_headers(sorvik_seam_feature_rows features/feature_table.h)
target_link_libraries(sorvik_seam_feature_rows INTERFACE sorvik_runtime)
