/*
 * Builds an answer as a tree of elements and writes it depth first into one string. Render puts
 * the header fields and the body under Message, then Write appends every element recursively.
 */
#include "answer.h"

namespace controller {

// The returned reference points into children, so another Add on the same parent may invalidate
// it.
Element& Element::Add(std::string child_name, std::string child_text) {
    children.push_back(Element{std::move(child_name), std::move(child_text), {}});
    return children.back();
}

void Write(const Element& element, std::string& out) {
    out += '<';
    out += element.name;
    out += '>';
    for (const Element& child : element.children) {
        Write(child, out);
    }
    out += element.text;
    out += "</";
    out += element.name;
    out += '>';
}

std::string Render(const Answer& answer) {
    Element message{"Message", {}, {}};
    // Stays valid because Message gets its next child, the body, only after the last header field.
    Element& header = message.Add("Header");
    header.Add("ClientID", answer.client_id);
    if (answer.server_context) {
        header.Add("ServerContext", *answer.server_context);
    }
    if (answer.connection_id) {
        header.Add("ConnectionID", *answer.connection_id);
    }
    header.Add("Result", answer.result);
    header.Add("Method", answer.method);
    if (answer.time_out) {
        header.Add("TimeOut", "1");
    }
    message.children.push_back(answer.body);
    std::string out;
    Write(message, out);
    return out;
}

}  // namespace controller
