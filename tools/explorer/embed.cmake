# Writes OUTPUT, a C++ source that holds each of FILES (under DIR, separated by |) as a string,
# for FindWebFile.
string(REPLACE "|" ";" FILES "${FILES}")
set(table "")
set(literals "")
set(index 0)
foreach(file ${FILES})
    file(READ ${DIR}/${file} content HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," content "${content}")
    get_filename_component(ext ${file} EXT)
    if(ext STREQUAL ".html")
        set(type "text/html; charset=utf-8")
    elseif(ext STREQUAL ".css")
        set(type "text/css; charset=utf-8")
    elseif(ext STREQUAL ".svg")
        set(type "image/svg+xml")
    else()
        set(type "text/javascript; charset=utf-8")
    endif()
    string(APPEND literals "const char kFile${index}[] = {${content}};\n")
    string(APPEND table "        {\"/${file}\", {\"${type}\", {kFile${index}, sizeof kFile${index}}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from tools/explorer/web by embed.cmake.
#include \"web_files.h\"

#include <map>

namespace sorvik::explorer {
namespace {
${literals}}  // namespace

std::optional<CWebFile> FindWebFile(std::string_view path) {
    static const std::map<std::string_view, CWebFile> files{
${table}    };
    const auto it = files.find(path);
    if (it == files.end())
        return std::nullopt;
    return it->second;
}

}  // namespace sorvik::explorer
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
