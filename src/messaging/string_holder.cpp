#include "messaging/string_holder.h"

#include <new>

namespace sorvik::core {

namespace {

// Running out of memory for a string is the one failure that is thrown rather than returned.
BSTR Checked(BSTR copy, bool expected) {
    // Null text rightly gives a null copy; only null where text was expected means failure.
    if (expected && copy == nullptr)
        throw std::bad_alloc();
    return copy;
}

BSTR CopyText(const OLECHAR* text) {
    return Checked(SysAllocString(text), text != nullptr);
}

BSTR CopyUnits(OleStringView text) {
    // An empty view gives an empty string, not null.
    return Checked(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())), true);
}

BSTR CopyExact(BSTR text) {
    if (text == nullptr)
        return nullptr;
    const char* bytes = reinterpret_cast<const char*>(text);
    // Three bytes stay three here; counted in units they would shrink to one.
    return Checked(SysAllocStringByteLen(bytes, SysStringByteLen(text)), true);
}

}  // namespace

CStringHolder::CStringHolder(const OLECHAR* text) : m_text(CopyText(text)) {}

CStringHolder::CStringHolder(OleStringView text) : m_text(CopyUnits(text)) {}

CStringHolder::CStringHolder(const CStringHolder& other) : m_text(CopyExact(other.m_text)) {}

CStringHolder::~CStringHolder() {
    SysFreeString(m_text);
}

CStringHolder& CStringHolder::operator=(const OLECHAR* text) {
    if (text != m_text)
        Replace(CopyText(text));
    return *this;
}

CStringHolder& CStringHolder::operator=(OleStringView text) {
    Replace(CopyUnits(text));
    return *this;
}

CStringHolder& CStringHolder::operator=(const CStringHolder& other) {
    if (other.m_text != m_text)
        Replace(CopyExact(other.m_text));
    return *this;
}

CStringHolder& CStringHolder::operator=(CStringHolder&& other) noexcept {
    if (&other != this)
        Replace(other.Detach());
    return *this;
}

void CStringHolder::Attach(BSTR text) {
    // Replacing the held string with itself would free it and keep a dangling pointer.
    if (text != m_text)
        Replace(text);
}

BSTR CStringHolder::Detach() {
    BSTR text = m_text;
    m_text = nullptr;
    return text;
}

BSTR* CStringHolder::Put() {
    Replace(nullptr);
    return &m_text;
}

// The copy is made before the old string goes, so text that points into it is still readable.
void CStringHolder::Replace(BSTR fresh) {
    SysFreeString(m_text);
    m_text = fresh;
}

}  // namespace sorvik::core
