// A simulator that answers on many loopback addresses at one port, so that each controller of a
// host is a server of its own (the component caps the connections per server).
#pragma once

#include <string>
#include <vector>

namespace sorvik::test {

// "--bind 127.0.0.1 ... --bind 127.0.0.count"; address i + 1 is controller i's.
inline std::vector<std::string> LoopbackBinds(int count) {
    std::vector<std::string> args;
    for (int i = 1; i <= count; ++i)
        args.insert(args.end(), {"--bind", "127.0.0." + std::to_string(i)});
    return args;
}

}  // namespace sorvik::test
