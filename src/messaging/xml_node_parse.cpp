// The message parser: a tokenizer over the text and a walk that grows the tree token by token.
// The dialect knows no attributes, empty-element tags, declarations or entities: whatever
// stands between "<" and ">" is a name, and texts are kept exactly as written. Tokens are views
// of the message, copied once, into their node.
#include "messaging/xml_node.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace sorvik::core {

namespace {

// Answers spend about sixteen units on an element: a first block sized by it holds the tree of a
// typical answer, where growing from a handful of slots took five blocks.
constexpr size_t kUnitsPerNode = 16;

enum class ETokenKind { kOpen, kClose, kText, kEnd, kFailed };

// A token's text points into the message, which outlives the parse.
struct CToken {
    ETokenKind kind;
    OleStringView text;
};

// The first c in [p, last), or last. Four units at a time: a unit equal to c is zero after the
// exclusive or, and a unit is zero when neither its high bit nor, by the carry of the addition,
// any of its low bits is set. No carry crosses a unit, so each mark is exact.
const OLECHAR* FindUnit(const OLECHAR* p, const OLECHAR* last, OLECHAR c) {
    static_assert(sizeof(OLECHAR) == 2);
    constexpr uint64_t kLows = 0x0001000100010001u;
    constexpr uint64_t kLowBits = 0x7FFF7FFF7FFF7FFFu;
    const uint64_t pattern = kLows * c;
    for (; last - p >= 4; p += 4) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        word ^= pattern;
        const uint64_t marks = ~(((word & kLowBits) + kLowBits) | word | kLowBits);
        if (marks != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return p + std::countr_zero(marks) / 16;
            else
                return p + std::countl_zero(marks) / 16;
        }
    }
    while (p != last && *p != c)
        ++p;
    return p;
}

// Whether [p, last) starts with `name`; four units at a time, names being short.
bool StartsWith(const OLECHAR* p, const OLECHAR* last, const OleString& name) {
    if (static_cast<size_t>(last - p) < name.size())
        return false;
    const OLECHAR* q = name.data();
    const OLECHAR* const end = p + name.size();
    for (; end - p >= 4; p += 4, q += 4) {
        uint64_t x, y;
        std::memcpy(&x, p, sizeof x);
        std::memcpy(&y, q, sizeof y);
        if (x != y)
            return false;
    }
    for (; p != end; ++p, ++q) {
        if (*p != *q)
            return false;
    }
    return true;
}

class CTokenizer {
  public:
    explicit CTokenizer(OleStringView text)
        : m_position(text.data()), m_last(text.data() + text.size()) {}

    // `open` is the name of the element a close tag must end (null: none is open). Only a close
    // tag that names it is a token; any other would fail the parse anyway. Names hold no '>', so
    // the name and a '>' right after it are the tag up to its first '>'.
    CToken NextToken(const OleString* open) {
        if (m_position == m_last)
            return {ETokenKind::kEnd, {}};
        if (*m_position == OLESTR('<')) {
            const bool close = m_last - m_position > 1 && m_position[1] == OLESTR('/');
            const OLECHAR* start = m_position + (close ? 2 : 1);
            if (close) {
                if (open == nullptr || !StartsWith(start, m_last, *open))
                    return {ETokenKind::kFailed, {}};
                const OLECHAR* end = start + open->size();
                if (end == m_last || *end != OLESTR('>'))
                    return {ETokenKind::kFailed, {}};
                m_position = end + 1;
                return {ETokenKind::kClose, {}};
            }
            const OLECHAR* end = FindUnit(start, m_last, OLESTR('>'));
            if (end == m_last)
                return {ETokenKind::kFailed, {}};
            m_position = end + 1;
            return {ETokenKind::kOpen, View(start, end)};
        }
        const OLECHAR* start = m_position;
        const OLECHAR* end = FindUnit(start, m_last, OLESTR('<'));
        if (end == m_last)
            return {ETokenKind::kFailed, {}};
        m_position = end;
        return {ETokenKind::kText, View(start, end)};
    }

  private:
    static OleStringView View(const OLECHAR* start, const OLECHAR* end) {
        return {start, static_cast<size_t>(end - start)};
    }

    const OLECHAR* m_position;
    const OLECHAR* m_last;
};

}  // namespace

std::unique_ptr<CXMLNode> CXMLNode::Parse(OleStringView text) {
    if (text.empty())
        return nullptr;
    CTokenizer tokens(text);
    std::unique_ptr<CXMLNode> root;
    CXMLNode* current = nullptr;
    for (;;) {
        const CToken token = tokens.NextToken(current == nullptr ? nullptr : &current->m_name);
        switch (token.kind) {
            case ETokenKind::kOpen:
                if (current == nullptr) {
                    root.reset(NewRoot(token.text));
                    current = root.get();
                    if (current != nullptr && !current->MakePool(text.size() / kUnitsPerNode))
                        return nullptr;
                } else {
                    current = current->AddChild(token.text);
                }
                if (current == nullptr)
                    return nullptr;
                break;
            case ETokenKind::kText:
                if (current == nullptr)
                    return nullptr;
                current->m_text.assign(token.text);
                break;
            case ETokenKind::kClose:
                // The root stays current after its own close tag: what follows still lands in it.
                if (current->m_parent != nullptr)
                    current = current->m_parent;
                break;
            case ETokenKind::kEnd:
                if (current != nullptr && current->m_parent == nullptr)
                    return root;
                return nullptr;
            case ETokenKind::kFailed:
                return nullptr;
        }
    }
}

}  // namespace sorvik::core
