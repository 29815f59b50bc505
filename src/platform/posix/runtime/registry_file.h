// The settings store's document: keys with their values, and its text form (the registry
// editor's "Windows Registry Editor Version 5.00" export format).
#pragma once

#include "platform/posix/same_name.h"
#include "platform/registry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::registry {

using Text = std::u16string;
using TextView = std::u16string_view;

struct Value {
    Text name;  // empty for the key's default value ("@")
    DWORD type;
    std::vector<BYTE> data;
};

struct Key {
    Text path;  // full path from the root, e.g. HKEY_CURRENT_USER\SOFTWARE\Orvane
    std::vector<Value> values;
};

struct Document {
    std::vector<Key> keys;
};

struct ParseResult {
    std::optional<Document> document;
    DWORD badLine = 0;  // first line that does not parse, when there is no document
};

// Reads UTF-8 (with or without BOM) or UTF-16LE with BOM; blank text is an empty document.
ParseResult ParseDocument(std::string_view bytes);
// Writes UTF-8 without BOM, LF line ends.
std::string SerializeDocument(const Document& document);

// Key paths and value names compare as the registry does, ignoring (ASCII) case.
using sorvik::SameName;

// The key at path, or null.
Key* FindKey(Document& document, TextView path);
// The key at path, added without values when there is none.
Key& FindOrAddKey(Document& document, TextView path);
// The value called name, or null.
Value* FindValue(std::vector<Value>& values, TextView name);
// Replaces the value of the same name, or adds value after the others.
void PutValue(std::vector<Value>& values, Value value);

}  // namespace sorvik::registry
