// The Sparkplug B edge node under threads as the gateway has them: each controller's callbacks on
// threads of their own, the broker's sender giving seqs and rebirths, commands from Paho's thread.
// Whatever the interleaving, each device's messages are queued birth first, and every seq handed
// out follows the one before.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "node.h"
#include "payload.h"

namespace sorvik::gateway::sparkplug {
namespace {

constexpr int kDevices = 4;
constexpr int kValues = 200;

TEST(SparkplugConcurrency, DevicesSenderAndCommandsAtOnce) {
    std::mutex mutex;
    std::vector<COutgoing> queued;
    CNode node("plant", "edge", [&](COutgoing m) {
        const std::lock_guard lock(mutex);
        queued.push_back(std::move(m));
    });
    node.NextDeath();
    bool devicesDone = false;  // under mutex
    std::vector<std::thread> devices;
    for (int d = 0; d < kDevices; ++d) {
        devices.emplace_back([&node, d] {
            const std::string name = "c" + std::to_string(d);
            for (int round = 0; round < 2; ++round) {
                node.Online(name, {"LED"});
                for (int i = 0; i < kValues; ++i)
                    node.Value(name, "LED", {{"Run", std::to_string(i)}});
                node.Lost(name);
            }
        });
    }
    std::vector<std::uint64_t> seqs;
    // Births now and then, as a rebirth does: their seqs count from 0 as well.
    const auto record = [&seqs](const std::string& bytes) {
        Payload payload;
        ASSERT_TRUE(payload.ParseFromString(bytes));
        seqs.push_back(payload.seq());
    };
    std::thread sender([&] {
        for (size_t sent = 0;;) {
            std::optional<COutgoing> next;
            {
                const std::lock_guard lock(mutex);
                if (sent < queued.size())
                    next = queued[sent++];
                else if (devicesDone)
                    return;
            }
            if (!next) {
                std::this_thread::yield();
                continue;
            }
            if (sent % 97 == 0) {
                for (const COutgoing& birth : node.Births())
                    record(birth.payload);
            }
            record(*node.Sequenced(next->payload));
        }
    });
    std::thread commands([&] {
        Payload write;
        AddText(write, "LED/Run", 0, "x", 1);
        for (int i = 0; i < kValues; ++i)
            node.Command("spBv1.0/plant/DCMD/edge/c" + std::to_string(i % kDevices),
                         write.SerializeAsString());
    });
    for (std::thread& t : devices)
        t.join();
    {
        const std::lock_guard lock(mutex);
        devicesDone = true;
    }
    commands.join();
    sender.join();

    for (size_t i = 1; i < seqs.size(); ++i) {
        if (seqs[i] != 0) {
            ASSERT_EQ(seqs[i], (seqs[i - 1] + 1) % 256) << "at " << i;
        }
    }
    EXPECT_GT(seqs.size(), static_cast<size_t>(kDevices * kValues));
    std::map<std::string, bool> born;
    for (const COutgoing& m : queued) {
        const std::string device = m.topic.substr(m.topic.rfind('/') + 1);
        if (m.topic.find("/DBIRTH/") != std::string::npos)
            born[device] = true;
        else if (m.topic.find("/DDEATH/") != std::string::npos)
            born[device] = false;
        else
            EXPECT_TRUE(born[device]) << m.topic << " before its birth";
    }
    EXPECT_EQ(born.size(), static_cast<size_t>(kDevices));
}

}  // namespace
}  // namespace sorvik::gateway::sparkplug
