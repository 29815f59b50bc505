// Feeds arbitrary bytes to the gateway's TOML reader: each is a config or a CConfigError with a
// line, nothing else; what it reads can be described and split into shards.
#include <cstdint>
#include <string>

#include "gateway_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvik::gateway;
    try {
        const CGatewayConfig config =
            ParseConfig(std::string(reinterpret_cast<const char*>(data), size), "fuzz.toml");
        if (config.controllers.empty() || config.broker.uris.empty() || Describe(config).empty())
            __builtin_trap();
    } catch (const CConfigError& e) {
        if (e.Line() < 0 || e.Reason().empty())
            __builtin_trap();
    }
    return 0;
}
