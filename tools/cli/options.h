// Options that every command shares.
#pragma once

#include <string>

namespace sorvik::cli {

struct COptions {
    bool json = false;
    std::string module;  // --module PATH; empty: the registered module
};

}  // namespace sorvik::cli
