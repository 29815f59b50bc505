// Feeds arbitrary bytes, as UTF-16LE text, to every reader of a controller's answer: none may
// crash or leak, each answers a result code, and parallel lists stay parallel.
#include <sorvik/efp_error.h>

#include <cstdint>
#include <cstring>

#include "connection/feature_messages.h"
#include "notification/changed_feature_messages.h"
#include "plc/browse_messages.h"
#include "plc/plc.h"

using namespace sorvik::core;

namespace {

// The feature the connection asked about; the seed answers name it.
constexpr OleStringView kFeature = OLESTR("LED");

// Traps rather than asserts, so a failed check stops the run in builds with NDEBUG too.
void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// The code may be a success or any failure; it only has to be one that EfpErrorName has a name
// for.
void CheckCode(EResult code) {
    Check(EfpErrorName(ResultNumber(code)) != nullptr);
}

void ReadAsBrowse(BSTR answer) {
    CSafeArrayStringData names, types, vmdIDs, statuses;
    CheckCode(ParseBrowseAnswer(answer, names, types, vmdIDs, statuses));
    const ULONG count = names.GetCount();
    // Compared whatever the code was, so a reader that fails halfway must also leave its lists
    // equal in length.
    Check(types.GetCount() == count && vmdIDs.GetCount() == count && statuses.GetCount() == count);
}

void ReadAsConnect(BSTR answer) {
    CStringHolder connectionID;
    CSafeArrayStringData names;
    CSafeArrayVariantData attributes;
    CheckCode(CIPlc::ParseConnectAnswer(answer, connectionID, names, attributes));
    // Each name has one entry in the variant array, so the two counts must match after a failure
    // as well.
    Check(names.GetCount() == attributes.GetCount());
}

// The same answer goes to all of these readers, whichever method it was meant for, so each must
// cope with another method's answer.
void ReadAsFeatureMethods(BSTR answer) {
    CheckCode(CFeatureMessages::ParseDisconnectAnswer(answer));
    CheckCode(CFeatureMessages::ParseUnregisterFeatureAnswer(answer, kFeature));
    CheckCode(CFeatureMessages::ParseSetFeatureAnswer(answer, kFeature));
    bool timeOut = false;
    CStringHolder context;
    CSafeArrayStringData names, values;
    CheckCode(CFeatureMessages::ParseRegisterFeatureAnswer(answer, kFeature, timeOut, context,
                                                           names, values));
    Check(names.GetCount() == values.GetCount());
    // Fresh arrays, so that what the registration reader left behind cannot affect the counts
    // checked for this one.
    CSafeArrayStringData readNames, readValues;
    CheckCode(CFeatureMessages::ParseGetFeatureAnswer(answer, kFeature, readNames, readValues));
    Check(readNames.GetCount() == readValues.GetCount());
}

// Takes a view of the text where the other readers take a BSTR; three lists must agree here.
void ReadAsGetChangedFeature(OleStringView text) {
    CChangedFeatureAnswer answer;
    CheckCode(ParseGetChangedFeatureAnswer(text, answer));
    const ULONG count = answer.names.GetCount();
    Check(answer.attributeNames.GetCount() == count && answer.values.GetCount() == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Rounds down, so an odd last byte is dropped: 5 bytes make 2 units.
    const UINT units = static_cast<UINT>(size / sizeof(OLECHAR));
    OleString text(units, OLECHAR{});
    // Copied rather than cast, since the input bytes need not be aligned for OLECHAR.
    std::memcpy(text.data(), data, units * sizeof(OLECHAR));
    // Keeps the string alive for the three BSTR readers below, which only borrow it through Get.
    const CStringHolder answer{OleStringView(text)};
    ReadAsBrowse(answer.Get());
    ReadAsConnect(answer.Get());
    ReadAsFeatureMethods(answer.Get());
    ReadAsGetChangedFeature(text);
    return 0;
}
