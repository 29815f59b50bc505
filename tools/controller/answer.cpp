#include "answer.h"

namespace controller {

CElement& CElement::Add(std::string childName, std::string childText) {
    children.push_back(CElement{std::move(childName), std::move(childText), {}});
    return children.back();
}

void Write(const CElement& element, std::string& out) {
    out += '<';
    out += element.name;
    out += '>';
    for (const CElement& child : element.children) {
        Write(child, out);
    }
    out += element.text;
    out += "</";
    out += element.name;
    out += '>';
}

std::string Render(const CAnswer& answer) {
    CElement message{"Message", {}, {}};
    CElement& header = message.Add("Header");
    header.Add("ClientID", answer.clientId);
    if (answer.serverContext) {
        header.Add("ServerContext", *answer.serverContext);
    }
    if (answer.connectionId) {
        header.Add("ConnectionID", *answer.connectionId);
    }
    header.Add("Result", answer.result);
    header.Add("Method", answer.method);
    if (answer.timeOut) {
        header.Add("TimeOut", "1");
    }
    message.children.push_back(answer.body);
    std::string out;
    Write(message, out);
    return out;
}

}  // namespace controller
