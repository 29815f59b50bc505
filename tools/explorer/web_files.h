// The page's files, compiled into the program from tools/explorer/web, so that the explorer is
// one file and loads nothing from elsewhere.
#pragma once

#include <optional>
#include <string_view>

namespace sorvik::explorer {

struct CWebFile {
    std::string_view contentType;
    std::string_view content;
};

// path as the browser asks for it, e.g. "/index.html".
std::optional<CWebFile> FindWebFile(std::string_view path);

}  // namespace sorvik::explorer
