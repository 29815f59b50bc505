// The message parser: a tokenizer over the text and a walk that grows the tree token by token.
// The dialect knows no attributes, empty-element tags, declarations or entities: whatever
// stands between "<" and ">" is a name, and texts are kept exactly as written.
#include "messaging/xml_node.h"

#include <new>

namespace {

enum class TokenKind { Open, Close, Text, End, Failed };

struct Token {
    TokenKind kind;
    OleStringView text;
};

class Tokenizer {
  public:
    explicit Tokenizer(OleStringView text)
        : m_text(text), m_scratch(new (std::nothrow) OLECHAR[text.size() + 1]) {}

    bool HasScratch() const { return m_scratch != nullptr; }

    Token NextToken() {
        const size_t n = m_text.size();
        if (m_position < n && m_text[m_position] == OLESTR('<')) {
            const bool close = m_position + 1 < n && m_text[m_position + 1] == OLESTR('/');
            const size_t start = m_position + (close ? 2 : 1);
            const size_t end = Find(start, OLESTR('>'));
            if (end == n)
                return {TokenKind::Failed, {}};
            m_position = end + 1;
            return {close ? TokenKind::Close : TokenKind::Open, Copy(start, end)};
        }
        if (m_position == n)
            return {TokenKind::End, {}};
        const size_t start = m_position;
        const size_t end = Find(start, OLESTR('<'));
        if (end == n)
            return {TokenKind::Failed, {}};
        m_position = end;
        return {TokenKind::Text, Copy(start, end)};
    }

  private:
    // The index of the first c at or after from, or the text's length when there is none.
    size_t Find(size_t from, OLECHAR c) const {
        const OLECHAR* p = m_text.data() + from;
        const OLECHAR* const last = m_text.data() + m_text.size();
        while (p != last && *p != c)
            ++p;
        return static_cast<size_t>(p - m_text.data());
    }

    // Every token lands in the one scratch buffer, so a parse allocates it once.
    OleStringView Copy(size_t start, size_t end) {
        const size_t length = end - start;
        OleString::traits_type::copy(m_scratch.get(), m_text.data() + start, length);
        m_scratch[length] = 0;
        return {m_scratch.get(), length};
    }

    OleStringView m_text;
    size_t m_position = 0;
    std::unique_ptr<OLECHAR[]> m_scratch;
};

}  // namespace

std::unique_ptr<CXMLNode> CXMLNode::Parse(OleStringView text) {
    if (text.empty())
        return nullptr;
    Tokenizer tokens(text);
    if (!tokens.HasScratch())
        return nullptr;
    std::unique_ptr<CXMLNode> root;
    CXMLNode* current = nullptr;
    for (;;) {
        const Token token = tokens.NextToken();
        switch (token.kind) {
            case TokenKind::Open:
                if (current == nullptr) {
                    root.reset(NewRoot(token.text));
                    current = root.get();
                } else {
                    current = current->AddChild(token.text);
                }
                if (current == nullptr)
                    return nullptr;
                break;
            case TokenKind::Text:
                if (current == nullptr)
                    return nullptr;
                current->m_text.assign(token.text);
                break;
            case TokenKind::Close:
                if (current == nullptr || token.text != current->m_name)
                    return nullptr;
                // The root stays current after its own close tag: what follows still lands in it.
                if (current->m_parent != nullptr)
                    current = current->m_parent;
                break;
            case TokenKind::End:
                if (current != nullptr && current->m_parent == nullptr)
                    return root;
                return nullptr;
            case TokenKind::Failed:
                return nullptr;
        }
    }
}
