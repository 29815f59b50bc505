/*
 * Prints command results to standard output as aligned tables or JSON, and turns attributes into
 * either form. PrintTable goes over the rows twice: Widen first finds the column widths, then
 * PrintRow pads to them. AttributesJson and AttributesLine both take values through ShownValue, so
 * the masking rule sits in one place.
 */
#include "output.h"

#include <algorithm>
#include <iostream>

namespace sorvik::cli {
namespace {

// Terminal columns: a character is one code point (no wide-character rules).
size_t Width(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "é" is C3 A9, so one byte
    // counts and the width is 1.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void PrintRow(const Row& row, const std::vector<size_t>& widths) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
        line += row[i];
        // Two spaces part the columns: a 3-wide cell in an 8-wide column gets 7. The subtraction
        // is unsigned, so widths must already cover this row, which Widen sees to.
        if (i + 1 < row.size())
            line.append(widths[i] - Width(row[i]) + 2, ' ');
    }
    std::cout << line << "\n";
}

void Widen(std::vector<size_t>& widths, const Row& row) {
    // Rows may differ in length; a longer one adds columns that start at width 0.
    if (widths.size() < row.size())
        widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i)
        widths[i] = std::max(widths[i], Width(row[i]));
}

}  // namespace

void PrintTable(const Row& header, const std::vector<Row>& rows) {
    std::vector<size_t> widths;
    Widen(widths, header);
    for (const Row& row : rows)
        Widen(widths, row);
    PrintRow(header, widths);
    for (const Row& row : rows)
        PrintRow(row, widths);
}

void PrintJson(const Json& json) {
    std::cout << json.dump(2) << "\n";
}

void PrintJsonLine(const Json& json) {
    std::cout << json.dump() << std::endl;
}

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
    return line;
}

}  // namespace sorvik::cli
