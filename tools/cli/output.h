// What the commands print: aligned columns for people, JSON for scripts.
#pragma once

#include <sorvik/client.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sorvik::cli {

using Json = nlohmann::ordered_json;
using Row = std::vector<std::string>;

// A header line and the rows, each column as wide as its widest cell; the last column is not
// padded.
void PrintTable(const Row& header, const std::vector<Row>& rows);
// Indented JSON for a whole answer.
void PrintJson(const Json& json);
// One JSON line, flushed at once, for streams of events.
void PrintJsonLine(const Json& json);

// An attribute's value as printed: a password is masked.
std::string ShownValue(const Attribute& attribute);
// [{"name": ..., "value": ...}, ...], values as ShownValue prints them.
Json AttributesJson(const Attributes& attributes);
// "Name=value, Name=value", values as ShownValue prints them.
std::string AttributesLine(const Attributes& attributes);

}  // namespace sorvik::cli
