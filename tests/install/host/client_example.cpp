// A host on the client library: read and write PLC_1 of this host, and watch its LED through a
// Session, which reconnects by itself after an outage and delivers the values again.
// Build: g++ -std=c++20 client_example.cpp $(pkg-config --cflags --libs sorvik-client)
#include <sorvik/client.h>

#include <chrono>
#include <iostream>
#include <thread>

int main() try {
    const sorvik::Plc plc = sorvik::Plc::Registered();
    const sorvik::Session session(plc, "PLC_1", [](const sorvik::SessionEvent& e) {
        if (e.state == sorvik::SessionState::kLost)
            std::cout << "lost: " << e.code.message() << std::endl;
    });
    const sorvik::Attributes key = session.Get("KeySwitch");
    std::cout << "KeySwitch " << sorvik::ValueOf(key, "Value").value_or("?") << std::endl;
    session.Set("KeySwitch", {{"Value", "RUN"}});
    const sorvik::Subscription led = session.Watch("LED", [](const sorvik::Change& change) {
        for (const sorvik::Attribute& a : change.attributes)
            std::cout << "LED " << a.name << "=" << a.value << std::endl;
    });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return 0;
} catch (const sorvik::Error& e) {
    std::cerr << e.what() << " (" << e.Name() << ")" << std::endl;
    return 1;
}
