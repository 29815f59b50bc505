// Feeds arbitrary bytes to the parser as UTF-16LE text (an odd last byte is dropped, as the
// channel drops it) and drives the writer over whatever tree comes out.
#include "messaging/xml_node.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace sorvik::core;

namespace {

// Names that are empty count nothing in the estimate but are still written as "<></>".
size_t EmptyNames(CXMLNode& root) {
    size_t count = 0;
    std::vector<CXMLNode*> pending{&root};
    while (!pending.empty()) {
        CXMLNode* node = pending.back();
        pending.pop_back();
        if (node->GetName().empty())
            ++count;
        for (CXMLNode* c = node->GetFirstChild(); c != nullptr; c = node->GetNextChild()) {
            pending.push_back(c);
        }
    }
    return count;
}

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OleString text(size / sizeof(OLECHAR), OLECHAR{});
    std::memcpy(text.data(), data, text.size() * sizeof(OLECHAR));
    const std::unique_ptr<CXMLNode> root = CXMLNode::Parse(text);
    if (root == nullptr)
        return 0;

    OleString written;
    root->Serialize(written, true);
    Check(written.size() == root->EstimateLength() + 5 * EmptyNames(*root));

    // A parsed tree has one text per element, after its children, so writing it out and
    // reading it back gives the same tree.
    const std::unique_ptr<CXMLNode> again = CXMLNode::Parse(written);
    Check(again != nullptr);
    OleString rewritten;
    again->Serialize(rewritten, true);
    Check(rewritten == written);

    // The written root is "<name>", the children, its own text, "</name>".
    OleString inner;
    root->Serialize(inner, false);
    const size_t tag = root->GetName().size();
    const OleString own =
        written.substr(tag + 2 + inner.size(), written.size() - inner.size() - 2 * tag - 5);
    Check(root->GetText() == (own.empty() ? inner : own));
    for (CXMLNode* c = root->GetFirstChild(); c != nullptr; c = root->GetNextChild())
        c->GetText();
    return 0;
}
