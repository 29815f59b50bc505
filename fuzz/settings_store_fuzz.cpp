// The settings store's text as the runtime reads and writes it: whatever parses is written, read
// back and written again. The second text must be the first, and the values those that were
// read: a settings write must never change what another editor left in the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/runtime/registry_file.h"

namespace {

using sorvik::registry::CDocument;
using sorvik::registry::CKey;
using sorvik::registry::CValue;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

bool SameValues(const CKey& read, const CKey& again) {
    auto value = again.values.begin();
    for (const CValue& first : read.values) {
        if (value == again.values.end() || first.name != value->name || first.type != value->type ||
            first.data != value->data)
            return false;
        ++value;
    }
    return value == again.values.end();
}

bool SameDocument(const CDocument& read, const CDocument& again) {
    if (read.Keys().size() != again.Keys().size())
        return false;
    for (size_t i = 0; i < read.Keys().size(); ++i) {
        const CKey& first = read.Keys()[i];
        const CKey& second = again.Keys()[i];
        if (first.path != second.path || !SameValues(first, second))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const sorvik::registry::CParseResult read = sorvik::registry::ParseDocument(bytes);
    if (!read.document)
        return 0;
    const std::string written = sorvik::registry::SerializeDocument(*read.document);
    const sorvik::registry::CParseResult again = sorvik::registry::ParseDocument(written);
    Check(again.document.has_value());
    Check(SameDocument(*read.document, *again.document));
    Check(sorvik::registry::SerializeDocument(*again.document) == written);
    return 0;
}
