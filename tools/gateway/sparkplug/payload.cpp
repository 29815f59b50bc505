/*
 * Appends metrics to Sparkplug B payloads, rewrites payloads already serialized, and reads the
 * metrics of commands as text. The payload passed to an Add function belongs to the caller;
 * AddLong and AddBoolean copy its timestamp into the metric, so that has to be set first, while
 * AddText is given its own. Historical and WithSeq parse the bytes, change one kind of field and
 * serialize again. DecodeCommand checks the limits and passes each metric through Read.
 */
#include "payload.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace sorvik::gateway::sparkplug {
namespace {

template <class T>
std::string Decimal(T value) {
    return std::to_string(value);
}

// Floats as the shortest text that reads back as the same number.
std::string Real(double value) {
    char text[32];
    // 0.1 stops at six digits as "0.1", while 0.1 + 0.2 runs to 17 as "0.30000000000000004".
    // Seventeen digits bring back any finite double; a NaN equals nothing, so it runs through the
    // loop and keeps the text of the last pass.
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

CCommandMetric Read(const Payload::Metric& m) {
    CCommandMetric out;
    out.name = m.name();
    if (m.has_alias())
        out.alias = m.alias();
    // Name and alias are taken before this test, so a null metric can still be told apart by its
    // caller; only its text and flag stay unset.
    if (m.is_null())
        return out;
    switch (m.value_case()) {
        case Payload::Metric::kIntValue:
            out.text = Decimal(m.int_value());
            break;
        case Payload::Metric::kLongValue:
            out.text = Decimal(m.long_value());
            break;
        case Payload::Metric::kFloatValue:
            out.text = Real(m.float_value());
            break;
        case Payload::Metric::kDoubleValue:
            out.text = Real(m.double_value());
            break;
        case Payload::Metric::kBooleanValue:
            out.flag = m.boolean_value();
            out.text = m.boolean_value() ? "true" : "false";
            break;
        case Payload::Metric::kStringValue:
            out.text = m.string_value();
            break;
        // Other value types, or no value at all, leave text unset, which differs from a string
        // metric that is present but empty.
        default:
            break;
    }
    return out;
}

}  // namespace

std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void AddText(Payload& payload, const std::string& name, std::uint64_t alias,
             const std::string& value, std::uint64_t timestamp) {
    Payload::Metric* m = payload.add_metrics();
    // Name and datatype go in together or not at all; the alias below is set in both cases.
    if (!name.empty()) {
        m->set_name(name);
        m->set_datatype(pb::String);
    }
    m->set_alias(alias);
    m->set_timestamp(timestamp);
    m->set_string_value(value);
}

void AddLong(Payload& payload, const std::string& name, std::uint64_t value) {
    Payload::Metric* m = payload.add_metrics();
    m->set_name(name);
    m->set_datatype(pb::Int64);
    m->set_timestamp(payload.timestamp());
    m->set_long_value(value);
}

void AddBoolean(Payload& payload, const std::string& name, bool value) {
    Payload::Metric* m = payload.add_metrics();
    m->set_name(name);
    m->set_datatype(pb::Boolean);
    m->set_timestamp(payload.timestamp());
    m->set_boolean_value(value);
}

std::optional<std::string> Historical(std::string_view bytes) {
    Payload payload;
    if (!payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return std::nullopt;
    for (Payload::Metric& m : *payload.mutable_metrics())
        m.set_is_historical(true);
    return payload.SerializeAsString();
}

std::optional<std::string> WithSeq(std::string_view bytes, std::uint64_t seq) {
    Payload payload;
    if (!payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return std::nullopt;
    // Replaces whatever seq the payload carried when it was serialized.
    payload.set_seq(seq);
    return payload.SerializeAsString();
}

std::optional<std::vector<CCommandMetric>> DecodeCommand(std::string_view bytes) {
    // The size is tested before parsing, so an oversized message costs no parse; 65536 bytes still
    // pass. The number of metrics is known only after the parse.
    if (bytes.size() > kMostCommandBytes)
        return std::nullopt;
    Payload payload;
    if (!payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
        payload.metrics_size() > kMostCommandMetrics)
        return std::nullopt;
    std::vector<CCommandMetric> out;
    for (const Payload::Metric& m : payload.metrics())
        out.push_back(Read(m));
    return out;
}

}  // namespace sorvik::gateway::sparkplug
