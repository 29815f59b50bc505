/*
 * Carries text between the terminal's UTF-8 and the BSTR, SAFEARRAY and VARIANT values of
 * automation. Going out, PutStrings makes a UniqueBstr from each string and fills a BSTR array
 * with them. Coming back, StringLists hands each inner variant to Strings, and both walk their
 * array through ForEachElement, which visits nothing when the value has another shape.
 */
#include "ole_values.h"

#include <new>

#include "platform/posix/utf8.h"

namespace sorvik::cli {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls visit(index, element) for each element of a one-dimensional array of type vt.
template <class T, class Visit>
void ForEachElement(const VARIANT& value, VARTYPE vt, Visit visit) {
    // The type must match exactly, so VT_EMPTY, a by-reference array or another element type
    // yields no visits, not an error.
    if (value.vt != (VT_ARRAY | vt) || value.parray == nullptr ||
        SafeArrayGetDim(value.parray) != 1)
        return;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(value.parray, &data)))
        return;
    const T* elements = static_cast<const T*>(data);
    for (ULONG i = 0; i < value.parray->rgsabound[0].cElements; ++i)
        visit(elements[i]);
    SafeArrayUnaccessData(value.parray);
}

}  // namespace

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    // For "a", a bad byte and "b", the first pass appends "a" and stops at 1; U+FFFD is added, two
    // bytes are dropped, and the next pass converts "b".
    for (size_t bad; (bad = utf8::AppendUtf16(out, text)) != std::string_view::npos;) {
        out += static_cast<char16_t>(kReplacement);
        text.remove_prefix(bad + 1);
    }
    return out;
}

std::string Utf8(std::u16string_view text) {
    return utf8::FromUtf16(text, kReplacement);
}

std::string Utf8(BSTR text) {
    return text == nullptr ? std::string() : Utf8(std::u16string_view(text, SysStringLen(text)));
}

UniqueBstr::UniqueBstr(std::string_view text) {
    const std::u16string wide = Utf16(text);
    m_text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (m_text == nullptr)
        throw std::bad_alloc();
}

void PutStrings(VARIANT& out, const std::vector<std::string>& strings) {
    VariantClear(&out);
    if (strings.empty())
        return;
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(strings.size()));
    if (array == nullptr)
        throw std::bad_alloc();
    // The array belongs to out before it is filled, so clearing out frees it even if a later step
    // throws.
    out.vt = VT_ARRAY | VT_BSTR;
    out.parray = array;
    for (LONG i = 0; i < static_cast<LONG>(strings.size()); ++i) {
        const UniqueBstr text(strings[static_cast<size_t>(i)]);
        // SafeArrayPutElement stores its own copy of the BSTR, so text may free its own at the end
        // of the pass.
        if (FAILED(SafeArrayPutElement(array, &i, text.Get())))
            throw std::bad_alloc();
    }
}

std::vector<std::string> Strings(const VARIANT& value) {
    std::vector<std::string> out;
    ForEachElement<BSTR>(value, VT_BSTR, [&](BSTR text) { out.push_back(Utf8(text)); });
    return out;
}

std::vector<std::vector<std::string>> StringLists(const VARIANT& value) {
    std::vector<std::vector<std::string>> out;
    ForEachElement<VARIANT>(value, VT_VARIANT,
                            [&](const VARIANT& list) { out.push_back(Strings(list)); });
    return out;
}

}  // namespace sorvik::cli
