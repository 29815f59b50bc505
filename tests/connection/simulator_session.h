// A PLC object talking to a sorvik-controller of the test's own: the simulator records every
// request, and a settings store of the test's own points the channel at the simulator's port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/plc_connection.h"
#include "messaging/sorvik_app.h"
#include "plc/plc.h"
#include "support/com_values.h"
#include "support/controller_process.h"
#include "support/temp_store.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace sorvik::test {

inline std::string Narrow(OleStringView text) {
    return std::string(text.begin(), text.end());
}

// The client identity an object's requests carry.
inline std::string ClientIdOf(const void* object) {
    return Narrow(CSorvikApp::MakeClientID(object));
}

inline CPLCConnection* Implementation(IFeature* feature) {
    return static_cast<CPLCConnection*>(feature);
}

class CSimulatorSession {
  public:
    explicit CSimulatorSession(std::vector<std::string> args = {})
        : sim(std::move(args), true), store(PortSettings(sim.Port())) {
        plc = std::make_unique<CIPlc>(sorvik::test::TestApp());
    }

    // The bodies of the recorded requests of one method ("" for all), in arrival order.
    std::vector<std::string> Bodies(const std::string& method = "") const {
        std::vector<std::string> bodies;
        for (const nlohmann::json& record : sim.Records(method))
            bodies.push_back(record.value("body", ""));
        return bodies;
    }
    size_t Count(const std::string& method = "") const { return Bodies(method).size(); }

    // A connection to the simulator's first controller; null (with a test failure) otherwise.
    IFeature* Connect(const std::u16string& path = u"127.0.0.1\\PLC_1\\Tavix") {
        CStringHolder text{OleStringView(path)};
        IFeature* connection = nullptr;
        VARIANT names;
        VARIANT attributes;
        VariantInit(&names);
        VariantInit(&attributes);
        LONG result = -1;
        EXPECT_EQ(plc->Connect(text.Get(), &connection, &names, &attributes, &result), S_OK);
        EXPECT_EQ(result, 0);
        VariantClear(&names);
        VariantClear(&attributes);
        return connection;
    }

    CControllerProcess sim;
    CTempStore store;
    std::unique_ptr<CIPlc> plc;
};

// GetFeature's result for feature, the names and values it read dropped.
inline LONG Read(IFeature* connection, const char16_t* feature) {
    CStringHolder name(feature);
    VARIANT names;
    VARIANT values;
    VariantInit(&names);
    VariantInit(&values);
    LONG result = -1;
    EXPECT_EQ(connection->GetFeature(name.Get(), &names, &values, &result), S_OK);
    VariantClear(&names);
    VariantClear(&values);
    return result;
}

// A connection reference that is released at the end of a scope.
using ConnectionRef = ComPtr<IFeature>;

}  // namespace sorvik::test
