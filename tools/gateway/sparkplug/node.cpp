/*
 * Turns what controllers report into birth, data and death messages, and resolves incoming
 * commands against the same tables. Reports update a device's stored values and aliases first;
 * whether a birth, a data message or nothing follows depends on its online, born and awaited
 * state. Those messages leave through the enqueue function without a seq, while the mutex is held,
 * so that function must not call back into the node. A connection runs in order: NextDeath for the
 * will, Births once connected, then Sequenced for each queued payload. One mutex guards all
 * changing state, and functions ending in Locked expect it held.
 */
#include "node.h"

#include "payload.h"

namespace sorvik::gateway::sparkplug {
namespace {

// seq and bdSeq count 0 to 255 and wrap.
std::uint64_t Next(std::uint64_t value) {
    return (value + 1) % 256;
}

// WriteLocked splits at the first slash to undo this, so an attribute may contain a slash but a
// feature may not: "Motor" and "A/B" give "Motor/A/B", which splits back correctly.
std::string MetricName(const std::string& feature, const std::string& attribute) {
    return feature + "/" + attribute;
}

}  // namespace

CNode::CNode(std::string group, std::string node, Enqueue enqueue)
    : m_group(std::move(group)), m_node(std::move(node)), m_enqueue(std::move(enqueue)) {}

std::string CNode::Topic(EKind kind, const std::string& device) const {
    return FormatTopic({m_group, kind, m_node, device});
}

// The first will carries bdSeq 0. If two attempts then fail before Births, both reuse 0; after
// Births, the next will carries 1.
COutgoing CNode::NextDeath() {
    const std::lock_guard lock(m_mutex);
    // An attempt that never connected sent no birth with its bdSeq: the next one may keep it.
    if (m_bornSinceWill)
        m_bdSeq = Next(m_bdSeq);
    m_bornSinceWill = false;
    return DeathLocked();
}

COutgoing CNode::Death() const {
    const std::lock_guard lock(m_mutex);
    return DeathLocked();
}

COutgoing CNode::DeathLocked() const {
    Payload payload;
    payload.set_timestamp(NowMs());
    AddLong(payload, kBdSeq, m_bdSeq);
    return {Topic(EKind::kNDeath), payload.SerializeAsString()};
}

// Restarts the numbering: with two born devices the node birth has seq 0, theirs 1 and 2, and the
// next Sequenced gives 3. A device still awaiting features is skipped; its birth is enqueued
// later.
std::vector<COutgoing> CNode::Births() {
    const std::lock_guard lock(m_mutex);
    Payload node;
    node.set_timestamp(NowMs());
    node.set_seq(0);
    AddLong(node, kBdSeq, m_bdSeq);
    AddBoolean(node, kRebirth, false);
    std::vector<COutgoing> out{{Topic(EKind::kNBirth), node.SerializeAsString()}};
    m_bornSinceWill = true;
    m_seq = 0;
    for (const auto& [name, device] : m_devices) {
        if (!device.born)
            continue;
        COutgoing birth = BirthLocked(name, device);
        m_seq = Next(m_seq);
        birth.payload = WithSeq(birth.payload, m_seq).value_or(birth.payload);
        out.push_back(std::move(birth));
    }
    return out;
}

std::optional<std::string> CNode::Sequenced(std::string_view payload) {
    const std::lock_guard lock(m_mutex);
    std::optional<std::string> out = WithSeq(payload, Next(m_seq));
    // The count moves on only for a payload that took the number, so a rejected one leaves no gap.
    if (out)
        m_seq = Next(m_seq);
    return out;
}

// Aliases start at 1 and entries are never removed, so the map's size plus one is always unused. A
// known metric keeps its alias across reconnects and births.
std::uint64_t CNode::AliasLocked(const std::string& device, const std::string& metric) {
    const auto [it, added] = m_aliases.try_emplace({device, metric}, m_aliases.size() + 1);
    if (added)
        m_byAlias[it->second] = it->first;
    return it->second;
}

// Every stored value needs an alias already, or at() throws: whoever adds to values must call
// AliasLocked too.
COutgoing CNode::BirthLocked(const std::string& name, const CDevice& device) const {
    Payload payload;
    const std::uint64_t now = NowMs();
    payload.set_timestamp(now);
    for (const auto& [metric, value] : device.values)
        AddText(payload, metric, m_aliases.at({name, metric}), value, now);
    return {Topic(EKind::kDBirth, name), payload.SerializeAsString()};
}

void CNode::DataLocked(const std::string& name, const std::vector<std::string>& metrics,
                       const CDevice& device) {
    Payload payload;
    const std::uint64_t now = NowMs();
    payload.set_timestamp(now);
    // Data carries the alias alone, with an empty name; the device's birth paired the two.
    for (const std::string& metric : metrics)
        AddText(payload, {}, m_aliases.at({name, metric}), device.values.at(metric), now);
    m_enqueue({Topic(EKind::kDData, name), payload.SerializeAsString()});
}

void CNode::BirthIfDueLocked(const std::string& name, CDevice& device) {
    if (device.born || !device.awaited.empty())
        return;
    device.born = true;
    m_enqueue(BirthLocked(name, device));
}

void CNode::Online(const std::string& device, const std::vector<std::string>& features) {
    const std::lock_guard lock(m_mutex);
    CDevice& d = m_devices[device];
    AliasLocked(device, kRefusedWrite);
    d.values.try_emplace(kRefusedWrite);
    d.online = true;
    d.born = false;
    d.awaited.clear();
    // A feature that reported before this call is not awaited: with A and B listed and A fresh,
    // the birth waits for B only. With nothing to await it goes at once.
    for (const std::string& feature : features) {
        if (!d.fresh.contains(feature))
            d.awaited.insert(feature);
    }
    BirthIfDueLocked(device, d);
}

void CNode::Unavailable(const std::string& device, const std::string& feature) {
    const std::lock_guard lock(m_mutex);
    const auto d = m_devices.find(device);
    if (d == m_devices.end() || !d->second.online)
        return;
    d->second.awaited.erase(feature);
    BirthIfDueLocked(device, d->second);
}

void CNode::Lost(const std::string& device) {
    const std::lock_guard lock(m_mutex);
    const auto d = m_devices.find(device);
    if (d == m_devices.end() || !d->second.online)
        return;
    const bool born = d->second.born;
    // Clearing fresh makes the next Online wait for new values; the old values and aliases stay.
    d->second.fresh.clear();
    d->second.online = false;
    d->second.born = false;
    // A device whose birth was never made gets no death either.
    if (!born)
        return;
    Payload payload;
    payload.set_timestamp(NowMs());
    m_enqueue({Topic(EKind::kDDeath, device), payload.SerializeAsString()});
}

// A metric the birth did not name cannot go in a data message: the device is born again.
void CNode::Value(const std::string& device, const std::string& feature,
                  const Attributes& attributes) {
    const std::lock_guard lock(m_mutex);
    CDevice& state = m_devices[device];
    bool added = false;
    std::vector<std::string> metrics;
    for (const Attribute& a : attributes) {
        const std::string metric = MetricName(feature, a.name);
        // The assignment must stand left of the ||: the other way round, one new metric would
        // short-circuit the storing of all later attributes.
        added = state.values.insert_or_assign(metric, a.value).second || added;
        AliasLocked(device, metric);
        metrics.push_back(metric);
    }
    state.awaited.erase(feature);
    state.fresh.insert(feature);
    // An offline device's value is kept and marked fresh, for Online to count.
    if (!state.online)
        return;
    if (!state.born)
        return BirthIfDueLocked(device, state);
    if (added)
        return m_enqueue(BirthLocked(device, state));
    DataLocked(device, metrics, state);
}

void CNode::Refused(const std::string& device, const std::string& what) {
    const std::lock_guard lock(m_mutex);
    const auto d = m_devices.find(device);
    if (d == m_devices.end() || !d->second.born)
        return;
    // Stored first because DataLocked reads from values; later births repeat it too.
    d->second.values[kRefusedWrite] = what;
    DataLocked(device, {kRefusedWrite}, d->second);
}

std::vector<std::string> CNode::CommandFilters() const {
    return {Topic(EKind::kNCmd), Topic(EKind::kDCmd, "+")};
}

std::optional<CCommand> CNode::Command(std::string_view topic, std::string_view payload) const {
    const std::optional<CTopic> parsed = ParseTopic(topic);
    if (!parsed || parsed->group != m_group || parsed->node != m_node ||
        (parsed->kind != EKind::kNCmd && parsed->kind != EKind::kDCmd))
        return std::nullopt;
    const std::optional<std::vector<CCommandMetric>> metrics = DecodeCommand(payload);
    if (!metrics)
        return std::nullopt;
    CCommand out;
    out.device = parsed->device;
    const std::lock_guard lock(m_mutex);
    // Rebirth is only reported to the caller, and other node metrics are ignored. Device metrics
    // each end up in writes or refused.
    for (const CCommandMetric& m : *metrics) {
        if (parsed->kind == EKind::kNCmd)
            out.rebirth = out.rebirth || (m.name == kRebirth && m.flag.value_or(false));
        else
            WriteLocked(out, m);
    }
    return out;
}

// A write names a metric of the device's birth, by name or by alias, and gives it text.
void CNode::WriteLocked(CCommand& command, const CCommandMetric& metric) const {
    std::string name = metric.name;
    // A name wins over an alias. An alias of another device leaves the name empty, so it is
    // refused as, say, "alias 7: no such metric".
    if (name.empty() && metric.alias) {
        const auto known = m_byAlias.find(*metric.alias);
        if (known != m_byAlias.end() && known->second.first == command.device)
            name = known->second.second;
    }
    const std::string label =
        name.empty() && metric.alias ? "alias " + std::to_string(*metric.alias) : name;
    const auto device = m_devices.find(command.device);
    const std::size_t slash = name.find('/');
    if (device == m_devices.end() || !device->second.values.contains(name) ||
        name == kRefusedWrite || slash == std::string::npos) {
        command.refused.push_back(label + ": no such metric");
        return;
    }
    if (!metric.text) {
        command.refused.push_back(label + ": no value");
        return;
    }
    // "Motor/Speed" adds Speed to the writes of Motor, so one command's attributes are grouped by
    // feature.
    command.writes[name.substr(0, slash)].push_back({name.substr(slash + 1), *metric.text});
}

}  // namespace sorvik::gateway::sparkplug
