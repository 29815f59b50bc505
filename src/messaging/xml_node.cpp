// The element tree and its writer. Deep trees come from the wire, so nothing here recurses.
#include "messaging/xml_node.h"

#include <new>

namespace sorvik::core {

CXMLNode::CXMLNode(CXMLNode* parent, OleStringView name, OleStringView text)
    : m_name(name), m_text(text), m_parent(parent) {}

// Children are unlinked before they are destroyed, so every destructor meets a childless node and
// the stack stays flat however deep the tree is. Their memory goes with the pool.
CXMLNode::~CXMLNode() {
    CXMLNode* pending = m_firstChild;
    m_firstChild = m_lastChild = nullptr;
    while (pending != nullptr) {
        CXMLNode* node = pending;
        pending = node->m_nextSibling;
        if (node->m_firstChild != nullptr) {
            node->m_lastChild->m_nextSibling = pending;
            pending = node->m_firstChild;
            node->m_firstChild = node->m_lastChild = nullptr;
        }
        node->~CXMLNode();
    }
}

CXMLNode* CXMLNode::NewRoot(OleStringView name) {
    try {
        return new CXMLNode(nullptr, name);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Slots are whole nodes from the start of an allocated block, so they are aligned for a node.
static_assert(alignof(CXMLNode) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

bool CXMLNode::MakePool(size_t nodes) {
    m_ownPool.reset(new (std::nothrow) CXMLNodePool(sizeof(CXMLNode), nodes));
    m_pool = m_ownPool.get();
    return m_pool != nullptr;
}

CXMLNode* CXMLNode::AddChild(OleStringView name, OleStringView text) {
    if (m_pool == nullptr && !MakePool(0))
        return nullptr;
    void* slot = m_pool->Take();
    if (slot == nullptr)
        return nullptr;
    CXMLNode* child;
    try {
        child = new (slot) CXMLNode(this, name, text);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    child->m_pool = m_pool;
    if (m_lastChild == nullptr) {
        m_firstChild = child;
    } else {
        m_lastChild->m_nextSibling = child;
    }
    m_lastChild = child;
    return child;
}

CXMLNode* CXMLNode::GetFirstChild() {
    m_cursor = m_firstChild;
    return GetNextChild();
}

CXMLNode* CXMLNode::GetNextChild() {
    CXMLNode* child = m_cursor;
    if (child != nullptr)
        m_cursor = child->m_nextSibling;
    return child;
}

const OleString& CXMLNode::GetText() {
    // The own text is empty here and the writer leaves it out, so it can be the output.
    if (m_text.empty() && m_firstChild != nullptr)
        Serialize(m_text, false);
    return m_text;
}

template <class Enter, class Leave>
void CXMLNode::WalkDescendants(Enter enter, Leave leave) const {
    const CXMLNode* node = m_firstChild;
    while (node != nullptr) {
        enter(*node);
        if (node->m_firstChild != nullptr) {
            node = node->m_firstChild;
            continue;
        }
        for (;;) {
            leave(*node);
            if (node->m_nextSibling != nullptr) {
                node = node->m_nextSibling;
                break;
            }
            node = node->m_parent;
            if (node == this) {
                node = nullptr;
                break;
            }
        }
    }
}

namespace {

void WriteOpenTag(OleString& out, const OleString& name) {
    out += OLESTR('<');
    out += name;
    out += OLESTR('>');
}

// The text comes after the children, directly before the close tag.
void WriteTextAndCloseTag(OleString& out, const OleString& text, const OleString& name) {
    out += text;
    out += OLESTR("</");
    out += name;
    out += OLESTR('>');
}

size_t NodeEstimate(const OleString& name, const OleString& text) {
    return (name.empty() ? 0 : 2 * name.size() + 5) + text.size();
}

}  // namespace

void CXMLNode::Serialize(OleString& output, bool withOwnTags) const {
    const size_t estimate = EstimateLength();
    output.clear();
    output.reserve(estimate + 32);
    if (withOwnTags)
        WriteOpenTag(output, m_name);
    WalkDescendants(
        [&](const CXMLNode& node) { WriteOpenTag(output, node.m_name); },
        [&](const CXMLNode& node) { WriteTextAndCloseTag(output, node.m_text, node.m_name); });
    if (withOwnTags)
        WriteTextAndCloseTag(output, m_text, m_name);
}

size_t CXMLNode::EstimateLength() const {
    size_t total = NodeEstimate(m_name, m_text);
    WalkDescendants([&](const CXMLNode& node) { total += NodeEstimate(node.m_name, node.m_text); },
                    [](const CXMLNode&) {});
    return total;
}

}  // namespace sorvik::core
