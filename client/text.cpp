/*
 * Converts between UTF-8 strings and COM's UTF-16 text, and between string lists and VARIANT
 * arrays. Going out, a failed allocation throws bad_alloc; coming in, a value of another type or
 * shape reads as an empty list.
 */
#include "text.h"

#include <new>
#include <type_traits>

#include "platform/posix/utf8.h"

namespace sorvik::detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
static_assert(sizeof(OLECHAR) == sizeof(char16_t), "text is UTF-16 on both platforms");

// OLECHAR is char16_t on POSIX and wchar_t on Windows: the same units under two names.
std::u16string_view Units(const OLECHAR* text, size_t length, std::u16string& copy) {
    if constexpr (std::is_same_v<OLECHAR, char16_t>) {
        return {reinterpret_cast<const char16_t*>(text), length};
    } else {
        // The returned view points into copy here, so the caller must keep copy alive as long as
        // the view.
        copy.assign(text, text + length);
        return copy;
    }
}

// Calls visit(element) for each element of a one-dimensional array of type vt.
template <class T, class Visit>
void ForEachElement(const VARIANT& value, VARTYPE vt, Visit visit) {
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

std::vector<std::string> Column(const Attributes& attributes, std::string Attribute::*member) {
    std::vector<std::string> out;
    out.reserve(attributes.size());
    for (const Attribute& attribute : attributes)
        out.push_back(attribute.*member);
    return out;
}

}  // namespace

std::basic_string<OLECHAR> ToOle(std::string_view text) {
    std::u16string wide;
    // Each pass converts up to the next bad byte, puts one U+FFFD in its place and goes on behind
    // it. For the bytes 61 FF 62, bad is 1, two bytes are removed, and the result has three units.
    for (size_t bad; (bad = utf8::AppendUtf16(wide, text)) != std::string_view::npos;) {
        wide += static_cast<char16_t>(kReplacement);
        text.remove_prefix(bad + 1);
    }
    return {wide.begin(), wide.end()};
}

UniqueBstr ToBstr(std::string_view text) {
    const std::basic_string<OLECHAR> units = ToOle(text);
    UniqueBstr out(SysAllocStringLen(units.data(), static_cast<UINT>(units.size())));
    if (out.Get() == nullptr)
        throw std::bad_alloc();
    return out;
}

// A null BSTR is an empty string by COM convention. The length comes from SysStringLen, so
// embedded zeros do not cut the text.
std::string ToUtf8(BSTR text) {
    if (text == nullptr)
        return {};
    std::u16string copy;
    return utf8::FromUtf16(Units(text, SysStringLen(text), copy), kReplacement);
}

void PutStrings(VARIANT& out, const std::vector<std::string>& strings) {
    VariantClear(&out);
    // An empty list leaves out as VT_EMPTY, not as an array without elements.
    if (strings.empty())
        return;
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(strings.size()));
    if (array == nullptr)
        throw std::bad_alloc();
    // The VARIANT owns the array before it is filled, so a throw below leaves it to be freed with
    // out.
    out.vt = VT_ARRAY | VT_BSTR;
    out.parray = array;
    for (LONG i = 0; i < static_cast<LONG>(strings.size()); ++i) {
        const UniqueBstr text = ToBstr(strings[static_cast<size_t>(i)]);
        // SafeArrayPutElement stores its own copy of the string, so text frees its own on each
        // pass.
        if (FAILED(SafeArrayPutElement(array, &i, text.Get())))
            throw std::bad_alloc();
    }
}

std::vector<std::string> Strings(const VARIANT& value) {
    std::vector<std::string> out;
    ForEachElement<BSTR>(value, VT_BSTR, [&](BSTR text) { out.push_back(ToUtf8(text)); });
    return out;
}

std::vector<std::vector<std::string>> StringLists(const VARIANT& value) {
    std::vector<std::vector<std::string>> out;
    // An element that is no string array still adds an empty list, so positions match the source.
    ForEachElement<VARIANT>(value, VT_VARIANT,
                            [&](const VARIANT& list) { out.push_back(Strings(list)); });
    return out;
}

CAttributeArrays::CAttributeArrays(const Attributes& attributes) {
    PutStrings(*names.Get(), Column(attributes, &Attribute::name));
    PutStrings(*values.Get(), Column(attributes, &Attribute::value));
}

Attributes ToAttributes(const VARIANT& names, const VARIANT& values) {
    std::vector<std::string> nameList = Strings(names);
    std::vector<std::string> valueList = Strings(values);
    // Names decide the count: with three names and two values the third value is empty, and
    // surplus values are dropped.
    valueList.resize(nameList.size());
    Attributes out;
    out.reserve(nameList.size());
    for (size_t i = 0; i < nameList.size(); ++i)
        out.push_back({std::move(nameList[i]), std::move(valueList[i])});
    return out;
}

}  // namespace sorvik::detail
