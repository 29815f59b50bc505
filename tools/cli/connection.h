// One connected controller for the length of a command: the module, the PLC object, the
// IFeature connection and what Connect told about the controller's features.
#pragma once

#include <sorvik/sorvik.h>

#include <string>
#include <vector>

#include "com_ptr.h"
#include "component.h"
#include "failure.h"
#include "options.h"

namespace sorvik::cli {

struct FeatureInfo {
    std::string name;
    std::vector<std::string> attributes;
};

class Connection {
  public:
    // target is a controller path ("address\name\type", as browse prints it) or the name of a
    // controller on the local host. 0, or the exit status after saying what went wrong.
    int Open(const Options& options, const std::string& target);

    IFeature* Feature() const { return m_feature.Get(); }
    const std::vector<FeatureInfo>& Features() const { return m_features; }
    // Where the requests go, for the hint of a failed exchange.
    const Endpoint& Where() const { return m_endpoint; }

  private:
    int Resolve(const std::string& target, std::string& path);

    Component m_component;  // first in, last out: the module outlives its objects
    ComPtr<IFeature> m_feature;
    std::vector<FeatureInfo> m_features;
    Endpoint m_endpoint;
};

}  // namespace sorvik::cli
