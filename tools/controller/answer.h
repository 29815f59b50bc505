// The answers we send, in the dialect the component reads: elements with a name and a text,
// the text written after the children, nothing escaped, no whitespace, no empty-element tags.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace controller {

struct Element {
    std::string name;
    std::string text;
    std::vector<Element> children;

    Element& Add(std::string child_name, std::string child_text = {});
};

// Writes the element with its own tags.
void Write(const Element& element, std::string& out);

// The header fields of an answer, written in this order; absent optionals are left out.
struct Answer {
    std::string client_id;
    std::optional<std::string> server_context;
    std::optional<std::string> connection_id;
    std::string result = "OK";
    std::string method;
    bool time_out = false;
    Element body{"Body", {}, {}};
};

// The UTF-8 text of the whole Message.
std::string Render(const Answer& answer);

}  // namespace controller
