// One element of a controller message: a name, a text and child elements, nothing else.
#pragma once

#include "messaging/xml_node_pool.h"
#include "platform/oleaut.h"

#include <cstddef>
#include <memory>

namespace sorvik::core {

class CXMLNode {
  public:
    explicit CXMLNode(CXMLNode* parent = nullptr, OleStringView name = {}, OleStringView text = {});
    // Nothing derives from a node; the destructor stays its one virtual operation, as the
    // node's documented layout has it.
    virtual ~CXMLNode();
    CXMLNode(const CXMLNode&) = delete;
    CXMLNode& operator=(const CXMLNode&) = delete;

    // Appends a child; null only when it cannot be allocated.
    CXMLNode* AddChild(OleStringView name, OleStringView text = {});

    // One cursor per node: nested walks over the same node disturb each other.
    CXMLNode* GetFirstChild();
    CXMLNode* GetNextChild();

    // An element with children and no text takes its children, written out, as its text.
    const OleString& GetText();
    const OleString& GetName() const { return m_name; }
    CXMLNode* GetParent() const { return m_parent; }

    // Writes the subtree, with or without this node's own tags, in place of what output held.
    void Serialize(OleString& output, bool withOwnTags) const;
    // The written length when every name is non-empty; empty names count nothing.
    size_t EstimateLength() const;

    // The tree of a message text, or null when the text is no acceptable message.
    static std::unique_ptr<CXMLNode> Parse(OleStringView text);

  private:
    static CXMLNode* NewRoot(OleStringView name);
    // Gives this top node its pool, the first block sized for `nodes`; false when out of memory.
    bool MakePool(size_t nodes);
    // Visits every descendant in document order without recursion: enter before its children,
    // leave after them.
    template <class Enter, class Leave>
    void WalkDescendants(Enter enter, Leave leave) const;

    // Children form a singly linked chain: appending and walking never allocate.
    CXMLNode* m_firstChild = nullptr;
    CXMLNode* m_lastChild = nullptr;
    CXMLNode* m_nextSibling = nullptr;
    OleString m_name;
    OleString m_text;
    CXMLNode* m_parent;
    CXMLNode* m_cursor = nullptr;
    // Nodes made by AddChild live in the pool of the node that the user made (the top); that
    // node owns the pool, its descendants only point at it.
    std::unique_ptr<CXMLNodePool> m_ownPool;
    CXMLNodePool* m_pool = nullptr;
};

}  // namespace sorvik::core
