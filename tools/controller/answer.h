// The answers we send, in the dialect the component reads: elements with a name and a text,
// the text written after the children, nothing escaped, no whitespace, no empty-element tags.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace controller {

struct CElement {
    std::string name;
    std::string text;
    std::vector<CElement> children;

    CElement& Add(std::string childName, std::string childText = {});
};

// Writes the element with its own tags.
void Write(const CElement& element, std::string& out);

// The header fields of an answer, written in this order; absent optionals are left out.
struct CAnswer {
    std::string clientId;
    std::optional<std::string> serverContext;
    std::optional<std::string> connectionId;
    std::string result = "OK";
    std::string method;
    bool timeOut = false;
    CElement body{"Body", {}, {}};
};

// The UTF-8 text of the whole Message.
std::string Render(const CAnswer& answer);

}  // namespace controller
