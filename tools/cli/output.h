// What the commands print: aligned columns for people, JSON for scripts.
#pragma once

#include <sorvik/client.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::cli {

using Json = nlohmann::ordered_json;
using Row = std::vector<std::string>;

// Text from outside (a controller, a discovery answer, the store) as a terminal may show it:
// control characters (C0, DEL, C1) are written as \xHH or \u00HH, so that none can move the
// cursor, retitle the window or hide what was printed. JSON escapes them itself.
std::string Printable(std::string_view text);

// A header line and the rows, cells as Printable writes them, each column as wide as its widest
// cell; the last column is not padded.
void PrintTable(const Row& header, const std::vector<Row>& rows);
// Indented JSON for a whole answer.
void PrintJson(const Json& json);
// One JSON line, flushed at once, for streams of events.
void PrintJsonLine(const Json& json);

// An attribute's value as printed: a password is masked.
std::string ShownValue(const Attribute& attribute);
// [{"name": ..., "value": ...}, ...], values as ShownValue prints them.
Json AttributesJson(const Attributes& attributes);
// "Name=value, Name=value", values as ShownValue prints them, all of it Printable.
std::string AttributesLine(const Attributes& attributes);

}  // namespace sorvik::cli
