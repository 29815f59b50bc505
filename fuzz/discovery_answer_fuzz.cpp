// Feeds arbitrary bytes to the reader of a discovery answer, as the first bytes a controller
// sends back on its connection: the announced name is every unit up to the first NUL unit, an
// odd last byte a unit of its own, and it goes into the host list as it came.
#include <cstdint>

#include "plc/discovery.h"

using namespace sorvik::core;

namespace {

// The most the discovery reads of one answer.
constexpr size_t kAnswerBytes = 200;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void CheckName(const unsigned char* bytes, size_t count, const OleString& name) {
    Check(name.size() <= (count + 1) / 2);
    for (size_t k = 0; k < name.size(); ++k) {
        const unsigned high = 2 * k + 1 < count ? bytes[2 * k + 1] : 0u;
        Check(name[k] != 0 && name[k] == (bytes[2 * k] | high << 8));
    }
    // The name ends at the first NUL unit or with the bytes.
    const size_t end = 2 * name.size();
    if (end < count) {
        const unsigned high = end + 1 < count ? bytes[end + 1] : 0u;
        Check((bytes[end] | high << 8) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t count = size < kAnswerBytes ? size : kAnswerBytes;
    const OleString name = DecodeAnnouncedName(data, static_cast<int>(count));
    CheckName(data, count, name);
    CSafeArrayStringData hosts;
    Append(hosts, name);
    Append(hosts, name);
    Check(hosts.GetCount() == 2 && BstrView(hosts.GetAt(1)) == OleStringView(name));
    return 0;
}
