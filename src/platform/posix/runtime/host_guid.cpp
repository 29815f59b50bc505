// Class identifiers as text, and ProgIDs looked up in the settings store.
#include <sorvik/host.h>

#include <string>

#include "hex_digit.h"
#include "host_store.h"

namespace {

// Converts between GUID structures and their braced text by way of a 16-byte array in text order,
// so that writing and reading share one byte loop and one rule for the dashes. A ProgID takes one
// more step: its CLSID text comes from the settings store and goes through the same parser.
constexpr char16_t kDigits[] = u"0123456789ABCDEF";

// The 16 bytes in text order: Data1..Data3 big-endian as written, then Data4.
void GuidBytes(REFGUID guid, uint8_t bytes[16]) {
    for (int k = 0; k < 4; ++k)
        bytes[k] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * k));
    bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
    bytes[5] = static_cast<uint8_t>(guid.Data2);
    bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
    bytes[7] = static_cast<uint8_t>(guid.Data3);
    for (int k = 0; k < 8; ++k)
        bytes[8 + k] = guid.Data4[k];
}

GUID GuidOf(const uint8_t bytes[16]) {
    GUID guid{};
    for (int k = 0; k < 4; ++k)
        guid.Data1 = (guid.Data1 << 8) | bytes[k];
    guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int k = 0; k < 8; ++k)
        guid.Data4[k] = bytes[8 + k];
    return guid;
}

// Where the dashes stand, counted in bytes written before them.
bool DashAfter(int byteIndex) {
    // Asked before each byte is handled, which gives groups of 8, 4, 4, 4 and 12 digits.
    return byteIndex == 4 || byteIndex == 6 || byteIndex == 8 || byteIndex == 10;
}

constexpr int kTextLength = 38;  // braces, 32 digits, 4 dashes

}  // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR text, int size) {
    // The size counts units including the terminating zero, so at least 39 are needed; the result
    // is then 39, or 0 when nothing was written.
    if (text == nullptr || size < kTextLength + 1)
        return 0;
    uint8_t bytes[16];
    GuidBytes(guid, bytes);
    int at = 0;
    text[at++] = u'{';
    for (int k = 0; k < 16; ++k) {
        if (DashAfter(k))
            text[at++] = u'-';
        text[at++] = kDigits[bytes[k] >> 4];
        text[at++] = kDigits[bytes[k] & 0xF];
    }
    text[at++] = u'}';
    text[at++] = 0;
    return at;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (clsid == nullptr)
        return E_INVALIDARG;
    // The exact length lets the loop below advance without bounds checks: one brace, 32 digits and
    // 4 dashes bring it to the closing brace at index 37.
    if (text == nullptr || std::char_traits<char16_t>::length(text) != kTextLength ||
        text[0] != u'{' || text[kTextLength - 1] != u'}')
        return CO_E_CLASSSTRING;
    // Parsed into a local array first, so bad text leaves *clsid untouched.
    uint8_t bytes[16];
    int at = 1;
    for (int k = 0; k < 16; ++k) {
        if (DashAfter(k) && text[at++] != u'-')
            return CO_E_CLASSSTRING;
        const int high = sorvik::runtime::HexDigitValue(text[at++]);
        const int low = sorvik::runtime::HexDigitValue(text[at++]);
        if (high < 0 || low < 0)
            return CO_E_CLASSSTRING;
        bytes[k] = static_cast<uint8_t>(high << 4 | low);
    }
    *clsid = GuidOf(bytes);
    return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progID, CLSID* clsid) {
    if (progID == nullptr || clsid == nullptr)
        return E_INVALIDARG;
    std::u16string text;
    // An unknown ProgID gets the same error as a malformed identifier.
    if (!sorvik::host::ReadClassesText(std::u16string(progID) + u"\\CLSID", text))
        return CO_E_CLASSSTRING;
    return CLSIDFromString(text.c_str(), clsid);
}
