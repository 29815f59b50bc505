// Where a link tells what its controller does, for a format that keeps the devices' state itself
// (Sparkplug B) rather than publishing each event on a topic of its own.
#pragma once

#include <sorvik/client.h>

#include <string>
#include <system_error>
#include <vector>

namespace sorvik::gateway {

class IDeviceSink {
  public:
    virtual ~IDeviceSink() = default;
    // The controller connected; these features will report their values next.
    virtual void Online(const std::string& device, const std::vector<std::string>& features) = 0;
    // A feature that will not report, as its watch or read failed.
    virtual void Unavailable(const std::string& device, const std::string& feature) = 0;
    virtual void Lost(const std::string& device) = 0;
    virtual void Value(const std::string& device, const std::string& feature,
                       const Attributes& attributes) = 0;
    // A write asked of the device ended with code.
    virtual void Written(const std::string& device, const std::string& feature,
                         std::error_code code) = 0;
};

}  // namespace sorvik::gateway
