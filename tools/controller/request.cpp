#include "request.h"

#include <pugixml.hpp>

namespace controller {
namespace {

CRequestFeature ReadFeature(const pugi::xml_node& node) {
    CRequestFeature feature{node.child("Name").child_value(), {}};
    for (pugi::xml_node attribute : node.children("Attribute")) {
        feature.attributes.emplace_back(attribute.child("Name").child_value(),
                                        attribute.child("Value").child_value());
    }
    return feature;
}

}  // namespace

CRequest ParseRequest(std::string_view body) {
    CRequest request;
    pugi::xml_document doc;
    // An odd last byte is no code unit; the component never sends one.
    const size_t size = body.size() & ~static_cast<size_t>(1);
    if (size == 0 ||
        !doc.load_buffer(body.data(), size, pugi::parse_minimal, pugi::encoding_utf16_le)) {
        return request;
    }
    const pugi::xml_node root = doc.document_element();
    const pugi::xml_node header = root.child("Header");
    request.parsed = true;
    request.clientId = header.child("ClientID").child_value();
    request.serverContext = header.child("ServerContext").child_value();
    request.connectionId = header.child("ConnectionID").child_value();
    request.method = header.child("Method").child_value();
    const pugi::xml_node plc = root.child("Body").child("PLC");
    request.plcName = plc.child("Name").child_value();
    request.plcType = plc.child("Type").child_value();
    for (pugi::xml_node feature : root.child("Body").children("Feature")) {
        request.features.push_back(ReadFeature(feature));
    }
    return request;
}

}  // namespace controller
