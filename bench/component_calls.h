// The component's raw calls as the benchmarks make them: Connect through a PLC object and one
// GetFeature, each clearing the VARIANTs it was handed back.
#pragma once

#include <string>

#include "messaging/string_holder.h"
#include "plc/plc.h"

using namespace sorvik::core;

namespace sorvik::bench {

// A connection to the controller at path ("address\\name\\type"), or null.
inline IFeature* Connect(CIPlc& plc, const std::u16string& path) {
    CStringHolder text{OleStringView(path)};
    IFeature* connection = nullptr;
    VARIANT names;
    VARIANT attributes;
    VariantInit(&names);
    VariantInit(&attributes);
    LONG result = -1;
    plc.Connect(text.Get(), &connection, &names, &attributes, &result);
    VariantClear(&names);
    VariantClear(&attributes);
    if (result != 0 && connection != nullptr) {
        connection->Release();
        connection = nullptr;
    }
    return connection;
}

// The result code of one GetFeature of the named feature.
inline LONG GetFeature(IFeature* connection, BSTR name) {
    VARIANT names;
    VARIANT values;
    VariantInit(&names);
    VariantInit(&values);
    LONG result = -1;
    connection->GetFeature(name, &names, &values, &result);
    VariantClear(&names);
    VariantClear(&values);
    return result;
}

}  // namespace sorvik::bench
