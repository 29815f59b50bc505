/*
 * Formats what the commands write to stdout and makes outside text fit for a terminal. A table is
 * escaped first, then measured, then printed, because escaping changes the width of a cell.
 * Attribute values go through ShownValue on their way into JSON or a text line, which keeps the
 * masking of passwords in one place.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace sorvik::cli {
namespace {

// Terminal columns: a character is one code point (no wide-character rules).
size_t Width(const std::string& text) {
    // Counts the bytes that do not continue a UTF-8 sequence: "é" is C3 A9, and only C3 counts, so
    // its width is 1.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void AppendEscape(std::string& out, const char* form, unsigned code) {
    char escape[8];
    std::snprintf(escape, sizeof escape, form, code);
    out += escape;
}

void PrintRow(const Row& row, const std::vector<size_t>& widths) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
        line += row[i];
        // The widths must come from Widen over this same row; a narrower one would make the
        // unsigned subtraction wrap. The 2 is the gap between columns.
        if (i + 1 < row.size())
            line.append(widths[i] - Width(row[i]) + 2, ' ');
    }
    std::cout << line << "\n";
}

// Rows may differ in length: a longer one adds columns that start at 0, a shorter one leaves the
// rest alone.
void Widen(std::vector<size_t>& widths, const Row& row) {
    if (widths.size() < row.size())
        widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i)
        widths[i] = std::max(widths[i], Width(row[i]));
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Zero at the end of the text, so a final C2 without a second byte is copied as it stands.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F) {
            AppendEscape(out, "\\x%02x", byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            AppendEscape(out, "\\u%04x", next);  // U+0080 to U+009F in UTF-8
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void PrintTable(const Row& header, const std::vector<Row>& rows) {
    // Measuring needs the escaped cells: a tab is one byte but takes four columns as \x09.
    std::vector<Row> shown;
    for (const Row& row : rows) {
        Row& cells = shown.emplace_back();
        for (const std::string& cell : row)
            cells.push_back(Printable(cell));
    }
    std::vector<size_t> widths;
    Widen(widths, header);
    for (const Row& row : shown)
        Widen(widths, row);
    PrintRow(header, widths);
    for (const Row& row : shown)
        PrintRow(row, widths);
}

void PrintJson(const Json& json) {
    // dump throws on a string that is not valid UTF-8, so callers must pass valid text.
    std::cout << json.dump(2) << "\n";
}

void PrintJsonLine(const Json& json) {
    std::cout << json.dump() << std::endl;
}

// The mask has a fixed length and so does not tell how long the password is; an empty one is shown
// as empty.
std::string ShownValue(const Attribute& attribute) {
    // A password must not end up on a terminal, in a scrollback or in a script's log.
    if (attribute.name == "Password" && !attribute.value.empty())
        return "********";
    return attribute.value;
}

Json AttributesJson(const Attributes& attributes) {
    Json list = Json::array();
    for (const Attribute& attribute : attributes)
        list.push_back({{"name", attribute.name}, {"value", ShownValue(attribute)}});
    return list;
}

std::string AttributesLine(const Attributes& attributes) {
    std::string line;
    for (const Attribute& attribute : attributes)
        line += (line.empty() ? "" : ", ") + attribute.name + "=" + ShownValue(attribute);
    return Printable(line);
}

}  // namespace sorvik::cli
