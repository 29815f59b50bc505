// Owners for the automation values the CLI hands to Sorvik and gets back, and the conversions
// between them and the UTF-8 text of the terminal.
#pragma once

#include <sorvik/automation.h>

#include <string>
#include <string_view>
#include <vector>

namespace sorvik::cli {

// UTF-16 from UTF-8; an invalid byte becomes U+FFFD.
std::u16string Utf16(std::string_view text);
// UTF-8 from UTF-16; a lone surrogate becomes U+FFFD, so the result is always valid UTF-8.
std::string Utf8(std::u16string_view text);
std::string Utf8(BSTR text);

class UniqueBstr {
  public:
    explicit UniqueBstr(std::string_view text);
    ~UniqueBstr() { SysFreeString(m_text); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    BSTR Get() const { return m_text; }

  private:
    BSTR m_text = nullptr;
};

class UniqueVariant {
  public:
    UniqueVariant() { VariantInit(&m_value); }
    ~UniqueVariant() { VariantClear(&m_value); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    VARIANT* Get() { return &m_value; }
    const VARIANT& Value() const { return m_value; }

  private:
    VARIANT m_value;
};

// A VARIANT holding an array of strings (VT_ARRAY | VT_BSTR); left empty for no strings.
void PutStrings(VARIANT& out, const std::vector<std::string>& strings);
// The strings of an array of strings; empty for VT_EMPTY or anything else.
std::vector<std::string> Strings(const VARIANT& value);
// The lists of an array of variants that each hold an array of strings (or nothing).
std::vector<std::vector<std::string>> StringLists(const VARIANT& value);

}  // namespace sorvik::cli
