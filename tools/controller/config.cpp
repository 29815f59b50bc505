#include "config.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace controller {

const char* const kConfigFormat = R"({
  "controllers": [                     one entry per controller that Browse lists
    {
      "name": "PLC_1",                 Name (a TavixSlot may be "Station#7")
      "type": "Tavix",                 Type
      "vmdId": "1",                    VmdID (optional, default "")
      "status": "RUN",                 Status (optional, default "")
      "features": [
        { "name": "KeySwitch",
          "attributes": { "Value": "RUN" },   text attributes, kept in file order
          "timeOut": false }                  true: RegisterFeature answers carry TimeOut
      ]
    }
  ]
})";

namespace {

using Json = nlohmann::ordered_json;

// Optional covers only a missing key: one that is present must hold a string, or get throws.
std::string Text(const Json& object, const char* key, bool required) {
    if (!object.contains(key)) {
        if (required) {
            throw std::runtime_error(std::string("missing \"") + key + "\"");
        }
        return {};
    }
    return object.at(key).get<std::string>();
}

CSimulatedFeature ReadFeature(const Json& json) {
    CSimulatedFeature feature{Text(json, "name", true), {}, json.value("timeOut", false), 0};
    if (feature.name.empty()) {
        throw std::runtime_error("a feature has an empty name");
    }
    const Json attributes = json.value("attributes", Json::object());
    for (const auto& [key, value] : attributes.items()) {
        if (key.empty()) {
            throw std::runtime_error("feature " + feature.name + " has an unnamed attribute");
        }
        feature.attributes.emplace_back(key, value.get<std::string>());
    }
    return feature;
}

CController ReadController(const Json& json) {
    CController c{Text(json, "name", true),
                  Text(json, "type", true),
                  Text(json, "vmdId", false),
                  Text(json, "status", false),
                  {},
                  0};
    const Json features = json.value("features", Json::array());
    for (const Json& feature : features) {
        c.features.push_back(ReadFeature(feature));
    }
    return c;
}

}  // namespace

std::vector<CController> ParseConfig(const std::string& text) {
    try {
        const Json json = Json::parse(text);
        std::vector<CController> controllers;
        for (const Json& c : json.at("controllers")) {
            controllers.push_back(ReadController(c));
        }
        if (controllers.empty()) {
            throw std::runtime_error("no controllers");
        }
        return controllers;
    } catch (const Json::exception& e) {
        throw std::runtime_error(e.what());
    }
}

std::vector<CController> LoadConfig(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        return ParseConfig(text.str());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace controller
