// Sparkplug B commands as anyone on the broker may send them: the payload decoder and the path of
// an NCMD or a DCMD through the edge node, against a device that is born, and the rewrites of a
// queued payload (its seq, its history mark). The first byte picks the topic; the rest is the
// payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "node.h"
#include "payload.h"

namespace {

using sorvik::gateway::sparkplug::CNode;
using sorvik::gateway::sparkplug::COutgoing;

CNode& Node() {
    static CNode* node = [] {
        auto* made = new CNode("plant", "edge", [](COutgoing) {});
        made->NextDeath();
        made->Births();
        made->Online("press", {"LED", "KeySwitch"});
        made->Value("press", "LED", {{"Run", "On"}, {"Colour", "red"}});
        made->Value("press", "KeySwitch", {{"Value", "RUN"}});
        return made;
    }();
    return *node;
}

constexpr const char* kTopics[] = {"spBv1.0/plant/DCMD/edge/press", "spBv1.0/plant/NCMD/edge",
                                   "spBv1.0/plant/DCMD/edge/lathe", "spBv1.0/other/DCMD/edge/press",
                                   "spBv1.0/plant/DDATA/edge/press"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    CNode& node = Node();
    const std::string topic = kTopics[data[0] % std::size(kTopics)];
    const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
    if (const auto command = node.Command(topic, payload)) {
        for (const std::string& refusal : command->refused)
            node.Refused(command->device, refusal);
    }
    node.Sequenced(payload);
    sorvik::gateway::sparkplug::Historical(payload);
    return 0;
}
