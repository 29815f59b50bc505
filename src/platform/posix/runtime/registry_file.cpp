// The registry editor's export format, read and written by the settings store.
#include "registry_file.h"

#include "hex_digit.h"
#include "platform/posix/utf8.h"

#include <algorithm>
#include <cstring>

namespace sorvik::registry {
namespace {

constexpr TextView kHeader = u"Windows Registry Editor Version 5.00";
constexpr TextView kRoots[] = {u"HKEY_CURRENT_USER", u"HKEY_CLASSES_ROOT"};
constexpr size_t kBytesPerHexLine = 25;
constexpr size_t kValid = std::string_view::npos;
// A 32-bit number in hexadecimal: a dword's data, or a value's type in hex(N).
constexpr int kDwordDigits = 2 * sizeof(DWORD);

bool StartsWith(TextView s, TextView prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Where the first surrogate without its other half stands, or kValid.
size_t LoneSurrogate(TextView text) {
    constexpr char32_t kLone = 0x110000;  // no code point
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        if (utf8::NextUtf16(text.data(), text.size(), i, kLone) == kLone)
            return at;
    }
    return kValid;
}

// The file's text as UTF-16, or the line holding the first unit or byte that cannot be decoded.
// A lone surrogate is refused as invalid UTF-8 is: the UTF-8 that a write lands could not keep
// it, and two names that differ only there would become one.
bool DecodeFile(std::string_view bytes, Text& text, DWORD& badLine) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        bytes.remove_prefix(2);
        text.resize(bytes.size() / 2);
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        const size_t bad = bytes.size() % 2 != 0 ? text.size() : LoneSurrogate(text);
        if (bad == kValid)
            return true;
        badLine = 1 + static_cast<DWORD>(std::count(text.begin(), text.begin() + bad, u'\n'));
        return false;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    const size_t bad = utf8::AppendUtf16(text, bytes);
    if (bad == kValid)
        return true;
    badLine = 1 + static_cast<DWORD>(std::count(bytes.begin(), bytes.begin() + bad, '\n'));
    return false;
}

TextView Trim(TextView s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t'))
        s.remove_prefix(1);
    // The carriage return goes only from the end, which lets files with CRLF line ends parse like
    // those with LF.
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Up to maxDigits hexadecimal digits (at least one) at the front of s, consumed.
bool ParseHexNumber(TextView& s, size_t maxDigits, DWORD& number) {
    size_t n = 0;
    number = 0;
    // Stops at the first other character and leaves it for the caller: "1f,03" with two digits
    // gives 31 and leaves ",03". Callers pass at most 8 digits, so the number fits a DWORD.
    while (n < s.size() && n < maxDigits && runtime::HexDigitValue(s[n]) >= 0) {
        number = number << 4 | static_cast<DWORD>(runtime::HexDigitValue(s[n]));
        ++n;
    }
    s.remove_prefix(n);
    return n > 0;
}

// A quoted name or string with the format's two escapes, \\ and \".
bool ParseQuoted(TextView& s, Text& out) {
    if (s.empty() || s.front() != u'"')
        return false;
    for (size_t i = 1; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u'"') {
            // Only the quoted part is consumed; what follows is left for the caller to judge.
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == u'\\') {
            // A backslash before any other character, or at the very end, makes the text invalid.
            if (++i == s.size() || (s[i] != u'\\' && s[i] != u'"'))
                return false;
            c = s[i];
        }
        out += c;
    }
    return false;
}

void AppendUnits(std::vector<BYTE>& data, TextView units) {
    for (char16_t u : units) {
        data.push_back(static_cast<BYTE>(u & 0xFF));
        data.push_back(static_cast<BYTE>(u >> 8));
    }
}

bool ParseHexBytes(TextView s, std::vector<BYTE>& data) {
    s = Trim(s);
    // An empty list is valid and gives no bytes, and a comma after the last byte is accepted. Two
    // bytes without a comma between them are refused.
    while (!s.empty()) {
        DWORD byte;
        if (!ParseHexNumber(s, 2, byte))
            return false;
        data.push_back(static_cast<BYTE>(byte));
        s = Trim(s);
        if (s.empty())
            break;
        if (s.front() != u',')
            return false;
        s = Trim(s.substr(1));
    }
    return true;
}

bool ParseData(TextView s, CValue& value) {
    if (!s.empty() && s.front() == u'"') {
        Text text;
        if (!ParseQuoted(s, text) || !Trim(s).empty())
            return false;
        value.type = REG_SZ;
        AppendUnits(value.data, text);
        AppendUnits(value.data, TextView(u"\0", 1));
        return true;
    }
    if (StartsWith(s, u"dword:")) {
        s.remove_prefix(6);
        DWORD number;
        if (!ParseHexNumber(s, kDwordDigits, number) || !Trim(s).empty())
            return false;
        value.type = REG_DWORD;
        for (int shift = 0; shift < 32; shift += 8)
            value.data.push_back(BYTE(number >> shift));
        return true;
    }
    if (!StartsWith(s, u"hex"))
        return false;
    s.remove_prefix(3);
    value.type = REG_BINARY;
    if (!s.empty() && s.front() == u'(') {
        s.remove_prefix(1);
        if (!ParseHexNumber(s, kDwordDigits, value.type) || !StartsWith(s, u")"))
            return false;
        s.remove_prefix(1);
    }
    if (!StartsWith(s, u":"))
        return false;
    return ParseHexBytes(s.substr(1), value.data);
}

bool ParseValueLine(TextView line, CKey& key) {
    CValue value;
    if (StartsWith(line, u"@")) {
        line.remove_prefix(1);
    } else if (!ParseQuoted(line, value.name)) {
        return false;
    }
    line = Trim(line);
    if (!StartsWith(line, u"="))
        return false;
    if (!ParseData(Trim(line.substr(1)), value))
        return false;
    key.values.Put(std::move(value));
    return true;
}

bool KnownRoot(TextView path) {
    for (TextView root : kRoots) {
        if (SameName(path.substr(0, root.size()), root) &&
            (path.size() == root.size() || path[root.size()] == u'\\')) {
            return true;
        }
    }
    return false;
}

// A section line opens its key; a key named twice gathers the values of both sections.
CKey* ParseSection(TextView line, CDocument& document) {
    if (line.size() < 2 || line.back() != u']')
        return nullptr;
    const TextView path = line.substr(1, line.size() - 2);
    if (!KnownRoot(path) || path.back() == u'\\')
        return nullptr;
    return &document.FindOrAdd(path);
}

// The next logical line: a line ending in a backslash continues on the next one.
TextView NextLine(TextView text, size_t& pos, Text& joined, DWORD& lineNumber) {
    joined.clear();
    while (pos <= text.size()) {
        size_t end = text.find(u'\n', pos);
        if (end == TextView::npos)
            end = text.size();
        TextView line = Trim(text.substr(pos, end - pos));
        // After the last line this becomes size + 1, which ends both this loop and the one in
        // ParseDocument; a final line without a line break is still read.
        pos = end + 1;
        // Counts physical lines, so an error in a continued value is reported at its last line.
        ++lineNumber;
        if (line.empty() || line.back() != u'\\') {
            joined += joined.empty() ? line : Trim(line);
            return joined;
        }
        line.remove_suffix(1);
        // Trimming drops the indent of continuation lines: "hex:01,\" followed by "  02" becomes
        // "hex:01,02". The returned view points into joined and holds until the next call.
        joined += joined.empty() ? line : Trim(line);
    }
    return joined;
}

// The text of a string without line breaks, inner zeros or lone surrogates that ends in its
// terminator; nothing for any other value.
std::optional<Text> PrintableText(const CValue& value) {
    const std::vector<BYTE>& data = value.data;
    if (value.type != REG_SZ || data.size() < 2 || data.size() % 2 != 0 ||
        data[data.size() - 2] != 0 || data.back() != 0)
        return std::nullopt;
    Text text;
    for (size_t i = 0; i + 2 < data.size(); i += 2)
        text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    // A lone surrogate reads as 0, refused with the inner zeros.
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = utf8::NextUtf16(text.data(), text.size(), i, 0);
        if (cp == 0 || cp == u'\r' || cp == u'\n')
            return std::nullopt;
    }
    return text;
}

void AppendQuoted(Text& out, TextView text) {
    out += u'"';
    for (char16_t c : text) {
        // Escapes exactly the two characters that ParseQuoted accepts after a backslash.
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    out += u'"';
}

void AppendHex(Text& out, DWORD number, int digits) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    // Writes a fixed number of digits, highest first and zero-padded: 10 with 2 digits shifts by
    // 4, then 0, and gives "0a".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kDigits[number >> shift & 15];
}

// As few digits as the number takes: how the registry editor writes a type, and what
// ParseHexNumber reads back, up to the 32-bit maximum.
int HexDigits(DWORD number) {
    int digits = 1;
    while (digits < kDwordDigits && number >> 4 * digits != 0)
        ++digits;
    return digits;
}

void AppendData(Text& out, const CValue& value) {
    if (const std::optional<Text> text = PrintableText(value)) {
        AppendQuoted(out, *text);
        return;
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        for (int i = 3; i >= 0; --i)
            number = number << 8 | value.data[i];
        out += u"dword:";
        AppendHex(out, number, kDwordDigits);
        return;
    }
    out += u"hex";
    if (value.type != REG_BINARY) {
        out += u'(';
        AppendHex(out, value.type, HexDigits(value.type));
        out += u')';
    }
    out += u':';
    for (size_t i = 0; i < value.data.size(); ++i) {
        if (i > 0)
            out += i % kBytesPerHexLine == 0 ? u",\\\n  " : u",";
        AppendHex(out, value.data[i], 2);
    }
}

bool IsBelow(TextView path, TextView ancestor) {
    // Strictly below: the key itself does not count, and the backslash check keeps A\BC from
    // passing as a child of A\B. The size test comes first so that the index is in range.
    return path.size() > ancestor.size() && path[ancestor.size()] == u'\\' &&
           SameName(path.substr(0, ancestor.size()), ancestor);
}

}  // namespace

const CValue* CValues::Find(TextView name) const {
    const size_t at = Position(name);
    return at < m_values.size() ? &m_values[at] : nullptr;
}

void CValues::Put(CValue value) {
    const size_t at = Position(value.name);
    if (at < m_values.size()) {
        m_values[at] = std::move(value);
        return;
    }
    m_values.push_back(std::move(value));
    if (m_values.size() == kIndexedFrom) {
        Reindex();
    } else if (m_values.size() > kIndexedFrom) {
        m_index.emplace(m_values.back().name, m_values.size() - 1);
    }
}

bool CValues::Erase(TextView name) {
    const size_t at = Position(name);
    if (at == m_values.size())
        return false;
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(at));
    Reindex();
    return true;
}

void CValues::Clear() {
    m_values.clear();
    m_index.clear();
}

size_t CValues::Position(TextView name) const {
    if (m_values.size() >= kIndexedFrom) {
        const auto found = m_index.find(name);
        return found != m_index.end() ? found->second : m_values.size();
    }
    size_t at = 0;
    while (at < m_values.size() && !SameName(m_values[at].name, name))
        ++at;
    return at;
}

void CValues::Reindex() {
    m_index.clear();
    if (m_values.size() < kIndexedFrom)
        return;
    for (size_t i = 0; i < m_values.size(); ++i)
        m_index.emplace(m_values[i].name, i);
}

CKey* CDocument::Find(TextView path) {
    const auto found = m_index.find(path);
    return found != m_index.end() ? &m_keys[found->second] : nullptr;
}

CKey& CDocument::FindOrAdd(TextView path) {
    if (CKey* key = Find(path))
        return *key;
    CKey& key = m_keys.emplace_back(CKey{Text(path), {}});
    m_index.emplace(key.path, m_keys.size() - 1);
    AddParents(key.path);
    return key;
}

bool CDocument::HasSectionAtOrBelow(TextView path) const {
    return m_index.contains(path) || m_parents.contains(path);
}

void CDocument::EraseTree(TextView path, bool keepKey) {
    std::deque<CKey> kept;
    for (CKey& key : m_keys) {
        const bool own = SameName(key.path, path);
        if (own && keepKey)
            key.values.Clear();
        if (!IsBelow(key.path, path) && (!own || keepKey))
            kept.push_back(std::move(key));
    }
    // Positions shift, so the indexes are made again; removing a tree is rare.
    m_index.clear();
    m_parents.clear();
    m_keys = std::move(kept);
    for (size_t i = 0; i < m_keys.size(); ++i) {
        m_index.emplace(m_keys[i].path, i);
        AddParents(m_keys[i].path);
    }
}

// The ancestors of a new key, up to the first one already known (its own are known then too).
void CDocument::AddParents(TextView path) {
    for (size_t slash = path.rfind(u'\\'); slash != TextView::npos && slash > 0;
         slash = path.rfind(u'\\', slash - 1)) {
        const TextView parent = path.substr(0, slash);
        if (m_parents.contains(parent))
            return;
        m_parents.emplace(parent);
    }
}

CParseResult ParseDocument(std::string_view bytes) {
    CParseResult result;
    Text text;
    if (!DecodeFile(bytes, text, result.badLine))
        return result;
    CDocument document;
    document.Reserve(static_cast<size_t>(std::count(text.begin(), text.end(), u'[')));
    CKey* key = nullptr;
    bool headerSeen = false;
    size_t pos = 0;
    Text joined;
    DWORD lineNumber = 0;
    while (pos <= text.size()) {
        const TextView line = NextLine(text, pos, joined, lineNumber);
        if (line.empty() || line.front() == u';')
            continue;
        bool ok = true;
        if (!headerSeen) {
            ok = headerSeen = line == kHeader;
        } else if (line.front() == u'[') {
            ok = (key = ParseSection(line, document)) != nullptr;
        } else {
            ok = key != nullptr && ParseValueLine(line, *key);
        }
        if (!ok) {
            result.badLine = lineNumber;
            return result;
        }
    }
    result.document = std::move(document);
    return result;
}

std::string SerializeDocument(const CDocument& document) {
    Text out(kHeader);
    out += u"\n\n";
    for (const CKey& key : document.Keys()) {
        out += u'[';
        out += key.path;
        out += u"]\n";
        for (const CValue& value : key.values) {
            if (value.name.empty()) {
                out += u'@';
            } else {
                AppendQuoted(out, value.name);
            }
            out += u'=';
            AppendData(out, value);
            out += u'\n';
        }
        out += u'\n';
    }
    // A lone surrogate (only in a broken name) becomes U+FFFD.
    return utf8::FromUtf16(out);
}

}  // namespace sorvik::registry
