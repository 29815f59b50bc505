// The owner of one string (or null) that an object keeps: identities, addresses, names.
#pragma once

#include "platform/oleaut.h"

namespace sorvik::core {

// The text of a string, without copying; a null string reads as "".
inline OleStringView BstrView(BSTR text) {
    return text == nullptr ? OleStringView() : OleStringView(text, SysStringLen(text));
}

class CStringHolder {
  public:
    CStringHolder() = default;
    // A copy of text up to its terminator; null text holds null.
    explicit CStringHolder(const OLECHAR* text);
    // A copy of exactly these units, embedded zeros included.
    explicit CStringHolder(OleStringView text);
    // Byte for byte, so an odd byte length and embedded zeros survive.
    CStringHolder(const CStringHolder& other);
    CStringHolder(CStringHolder&& other) noexcept : m_text(other.Detach()) {}
    ~CStringHolder();

    // Assigning the very string held changes nothing.
    CStringHolder& operator=(const OLECHAR* text);
    CStringHolder& operator=(OleStringView text);
    CStringHolder& operator=(const CStringHolder& other);
    CStringHolder& operator=(CStringHolder&& other) noexcept;

    // Borrowed: the holder still owns it.
    BSTR Get() const { return m_text; }
    UINT GetLength() const { return SysStringLen(m_text); }
    OleStringView View() const { return BstrView(m_text); }
    bool IsNull() const { return m_text == nullptr; }

    // Takes over a string made by the SysAlloc functions.
    void Attach(BSTR text);
    // Hands the string over (to an out-parameter, say) and holds null.
    BSTR Detach();
    // Frees what is held and offers the slot to a function that fills a BSTR out-parameter.
    BSTR* Put();

    // Text equality: null equals "".
    friend bool operator==(const CStringHolder& a, const CStringHolder& b) {
        return a.View() == b.View();
    }
    friend bool operator==(const CStringHolder& a, OleStringView b) { return a.View() == b; }

  private:
    void Replace(BSTR fresh);

    BSTR m_text = nullptr;
};

}  // namespace sorvik::core
