// The settings store's document: keys with their values, and its text form (the registry
// editor's "Windows Registry Editor Version 5.00" export format).
#pragma once

#include "platform/registry.h"
#include "platform/same_name.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sorvik::registry {

using Text = std::u16string;
using TextView = std::u16string_view;

// Key paths and value names compare as the registry does: SameName, CNameHash and CNameEqual.

struct CValue {
    Text name;  // empty for the key's default value ("@")
    DWORD type;
    std::vector<BYTE> data;
};

// A key's values in the order they came, found by name through an index once there are more
// than a few: a key may hold tens of thousands of them.
class CValues {
  public:
    const CValue* Find(TextView name) const;
    // Replaces the value of the same name in its place, or adds value after the others.
    void Put(CValue value);
    // False when there is no value of that name.
    bool Erase(TextView name);
    void Clear();

    std::vector<CValue>::const_iterator begin() const { return m_values.begin(); }
    std::vector<CValue>::const_iterator end() const { return m_values.end(); }

  private:
    // Fewer values are found sooner by looking at each, and need no index to be built.
    static constexpr size_t kIndexedFrom = 16;

    // The value's position, or the number of values when there is none of that name.
    size_t Position(TextView name) const;
    void Reindex();

    std::vector<CValue> m_values;
    std::unordered_map<Text, size_t, CNameHash, CNameEqual> m_index;  // from kIndexedFrom on
};

struct CKey {
    Text path;  // full path from the root, e.g. HKEY_CURRENT_USER\SOFTWARE\Orvane
    CValues values;
};

// The keys in the order they came, found by path through an index, with the paths that have
// keys below them. The index views the paths of the keys, which stay in place as keys are added.
class CDocument {
  public:
    CDocument() = default;
    CDocument(CDocument&&) = default;
    CDocument& operator=(CDocument&&) = default;
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    // Room for this many keys, so that the index grows once.
    void Reserve(size_t keys) { m_index.reserve(keys); }
    // The key at path, or null; valid until the next key is added or removed.
    CKey* Find(TextView path);
    // The key at path, added without values when there is none.
    CKey& FindOrAdd(TextView path);
    // Whether the key at path, or one below it, has a section.
    bool HasSectionAtOrBelow(TextView path) const;
    // Removes the keys below path and, unless keepKey, the key at path; a kept key loses its
    // values.
    void EraseTree(TextView path, bool keepKey);

    const std::deque<CKey>& Keys() const { return m_keys; }

  private:
    void AddParents(TextView path);

    std::deque<CKey> m_keys;  // grows without moving what it holds
    std::unordered_map<TextView, size_t, CNameHash, CNameEqual> m_index;  // path -> position
    std::unordered_set<Text, CNameHash, CNameEqual> m_parents;  // paths with keys below them
};

struct CParseResult {
    std::optional<CDocument> document;
    DWORD badLine = 0;  // first line that does not parse, when there is no document
};

// Reads UTF-8 (with or without BOM) or UTF-16LE with BOM; blank text is an empty document.
CParseResult ParseDocument(std::string_view bytes);
// Writes UTF-8 without BOM, LF line ends.
std::string SerializeDocument(const CDocument& document);

}  // namespace sorvik::registry
