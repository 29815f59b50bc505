#include "outbox.h"

#include <sorvik/efp_error.h>

#include "log.h"

namespace sorvik::gateway {

nlohmann::json CodeFields(std::error_code code) {
    if (!code)
        return {{"code", 0}, {"name", EfpErrorName(0)}};
    return {{"code", code.value()}, {"name", Error(code, "").Name()}};
}

void COutbox::Value(const std::string& topic, const Attributes& attributes, ESource source) {
    static const char* const sources[] = {"initial", "change", "poll"};
    nlohmann::json list = nlohmann::json::array();
    for (const Attribute& a : attributes)
        list.push_back({{"name", a.name}, {"value", a.value}});
    const std::string ts = Rfc3339Now();
    // Callers are the library's callbacks: a queue that cannot be written (a full disk) is
    // logged, and the message is lost.
    Guarded("queueing " + topic, [&] {
        m_queue.PushValue(topic, [&](std::uint64_t seq) {
            return nlohmann::json{{"attributes", list},
                                  {"ts", ts},
                                  {"seq", seq},
                                  {"source", sources[static_cast<int>(source)]}}
                .dump();
        });
    });
    m_broker.Wake();
}

void COutbox::Retained(const std::string& topic, const nlohmann::json& payload) {
    Guarded("queueing " + topic, [&] { m_queue.Push(topic, payload.dump(), true); });
    m_broker.Wake();
}

void COutbox::Event(const std::string& topic, const nlohmann::json& payload) {
    Guarded("queueing " + topic, [&] { m_queue.Push(topic, payload.dump(), false); });
    m_broker.Wake();
}

}  // namespace sorvik::gateway
