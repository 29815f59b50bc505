/*
 * Turns the component's result codes and COM's HRESULTs into std::error_code, each kind in a
 * category of its own, and into the texts shown for them. A failing call goes through CallCode or
 * one of its two halves, and Check throws the code as an Error that carries the operation's text.
 * NameOf goes the other way and picks the wording by the code's category.
 */
#include "error.h"

#include <cstdio>

namespace sorvik {
namespace {

std::string HresultText(int hr) {
    char text[24];
    // Unsigned, so that a failing, negative value prints as eight digits: -2147467259 gives
    // 0x80004005. The text takes 19 of the 24 bytes, its end included.
    std::snprintf(text, sizeof text, "HRESULT 0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Appends without "literal" + std::string&&, which GCC 12 at -O3 takes for an overlapping copy.
std::string Numbered(std::string text, int value) {
    text += std::to_string(value);
    return text;
}

class CResultCodes final : public std::error_category {
  public:
    const char* name() const noexcept override { return "sorvik"; }
    std::string message(int code) const override {
        const char* text = EfpErrorText(code);
        return text != nullptr ? text : Numbered("unknown result code ", code);
    }
};

class CHresults final : public std::error_category {
  public:
    const char* name() const noexcept override { return "HRESULT"; }
    std::string message(int hr) const override { return HresultText(hr); }
};

}  // namespace

// One object for the whole process: std::error_code compares categories by address, as NameOf does
// below.
const std::error_category& ResultCategory() noexcept {
    static const CResultCodes category;
    return category;
}

const std::error_category& HresultCategory() noexcept {
    static const CHresults category;
    return category;
}

std::string NameOf(std::error_code code) {
    if (!code)
        return EfpErrorName(EfpCode(EFP_SUCCESS));
    if (code.category() == HresultCategory())
        return HresultText(code.value());
    // A code of a foreign category reads as that category's name and the number, such as "generic
    // 2".
    if (code.category() != ResultCategory())
        return Numbered(std::string(code.category().name()) + " ", code.value());
    const char* name = EfpErrorName(code.value());
    return name != nullptr ? name : Numbered("result code ", code.value());
}

// The operation is kept by itself, since what() of std::system_error adds the code's message to
// it.
Error::Error(std::error_code code, const std::string& what)
    : std::system_error(code, what), m_operation(what) {}

std::string Error::Name() const {
    return NameOf(code());
}

namespace detail {

std::error_code ResultCode(LONG result) {
    return {static_cast<int>(result), ResultCategory()};
}

std::error_code HresultCode(HRESULT hr) {
    return FAILED(hr) ? std::error_code(static_cast<int>(hr), HresultCategory())
                      : std::error_code();
}

std::error_code CallCode(LONG result, HRESULT hr) {
    // A nonzero result wins even when the HRESULT failed too.
    return result != 0 ? ResultCode(result) : HresultCode(hr);
}

void Check(std::error_code code, const std::string& what) {
    if (code)
        throw Error(code, what);
}

}  // namespace detail
}  // namespace sorvik

std::error_code make_error_code(EFP_ERROR e) noexcept {
    return {EfpCode(e), sorvik::ResultCategory()};
}
