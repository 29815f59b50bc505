// The gateway's configuration: what a good file gives, every bad file refused with its line and
// the reason, passwords never shown, and shards that split one list without overlap.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <set>

#include "gateway_config.h"

namespace sorvik::gateway {
namespace {

const char* kBroker = "gateway = \"gw1\"\n[broker]\nuri = \"tcp://127.0.0.1:1883\"\n";
// Opens a table of its own, so it can follow any text, even one that ends inside [broker]. The
// path is escaped twice: the C++ literal leaves two backslashes in the text, and TOML reads those
// as one, giving a\b\c.
const char* kController =
    "[[controller]]\nname = \"press\"\npath = \"a\\\\b\\\\c\"\nwatch = [\"LED\"]\n";

TEST(GatewayConfig, GoodFileGivesEverything) {
    const CGatewayConfig c = ParseConfig(R"(prefix = "plant"
gateway = "gw1"
shard = "1/3"
queue_mb = 8
metrics_every = 2
[broker]
uri = ["ssl://broker:8883", "mqtts://other:8883"]
mqtt = "3.1.1"
keep_alive = 15
username = "gw"
password = "secret"
[broker.tls]
ca_file = "/etc/ca.pem"
verify_peer = false
[[controller]]
name = "press"
host = "10.0.0.5"
controller = "PLC_1"
watch = ["LED", "Error"]
poll = { UsageEx = 10 }
)",
                                         "good.toml");
    EXPECT_EQ(c.prefix, "plant");
    EXPECT_EQ(c.gateway, "gw1");
    EXPECT_EQ(c.shard.index, 1u);
    EXPECT_EQ(c.shard.count, 3u);
    // The file counts in units of 1024 * 1024 bytes: queue_mb = 8 becomes 8 << 20 = 8388608.
    EXPECT_EQ(c.queueBytes, 8u << 20);
    EXPECT_EQ(c.metricsEvery.count(), 2);
    EXPECT_EQ(c.broker.uris, (std::vector<std::string>{"ssl://broker:8883", "mqtts://other:8883"}));
    // The id is made of the gateway id and the shard index, gw1 and 1 here. An MQTT broker drops
    // the older connection when a second client comes with the same id, so shards sharing one
    // would keep throwing each other out.
    EXPECT_EQ(c.broker.clientId, "sorvik-gateway-gw1-1") << "each shard is a client of its own";
    EXPECT_EQ(c.suffix, "/1");
    // No state_dir is given, so this is the default folder. The shard index is part of the file
    // name, which keeps shards of one gateway on the same machine from opening the same queue.
    EXPECT_EQ(c.queueFile, "/var/lib/sorvik-gateway/gw1/queue-1.db");
    EXPECT_EQ(c.broker.mqttVersion, 3);
    EXPECT_EQ(c.broker.keepAlive.count(), 15);
    EXPECT_EQ(c.broker.password, "secret");
    // Fatal on failure, since the next two lines dereference the optional part; the controller
    // count below is asserted for the same reason.
    ASSERT_TRUE(c.broker.tls);
    EXPECT_EQ(c.broker.tls->caFile, "/etc/ca.pem");
    EXPECT_FALSE(c.broker.tls->verifyPeer);
    ASSERT_EQ(c.controllers.size(), 1u);
    EXPECT_EQ(c.controllers[0].target, "PLC_1");
    EXPECT_EQ(c.controllers[0].host, "10.0.0.5");
    EXPECT_EQ(c.controllers[0].watch, (std::vector<std::string>{"LED", "Error"}));
    EXPECT_EQ(c.controllers[0].poll.at("UsageEx").count(), 10);
    // The summary must leave the password out, yet it has to say plainly that verify_peer = false
    // switched the check off.
    const std::string described = Describe(c);
    EXPECT_EQ(described.find("secret"), std::string::npos) << described;
    EXPECT_NE(described.find("peer NOT verified"), std::string::npos) << described;
}

TEST(GatewayConfig, SparkplugFormatGivesItsIds) {
    // The text in top goes before kBroker, where keys are still top-level. In the shard row the
    // node gets the shard index as a suffix: edge with shard 1/2 becomes edge-1, so two shards do
    // not appear as the same edge node.
    const struct {
        const char* row;
        std::string top;
        EFormat format;
        std::string node;
        std::string host;
    } rows[] = {
        {"default", "", EFormat::kJson, "", ""},
        {"json", "format = \"json\"\n", EFormat::kJson, "", ""},
        {"sparkplug", "format = \"sparkplug\"\ngroup = \"plant\"\nnode = \"edge\"\n",
         EFormat::kSparkplug, "edge", ""},
        {"a shard's node",
         "format = \"sparkplug\"\ngroup = \"plant\"\nnode = \"edge\"\nshard = \"1/2\"\n",
         EFormat::kSparkplug, "edge-1", ""},
        {"primary host",
         "format = \"sparkplug\"\ngroup = \"plant\"\nnode = \"edge\"\nprimary_host = \"scada\"\n",
         EFormat::kSparkplug, "edge", "scada"},
    };
    for (const auto& row : rows) {
        const CGatewayConfig c = ParseConfig(row.top + kBroker + kController, "t");
        EXPECT_EQ(c.format, row.format) << row.row;
        EXPECT_EQ(c.sparkplugNode, row.node) << row.row;
        EXPECT_EQ(c.sparkplug.primaryHost, row.host) << row.row;
        // The JSON rows set no group and expect an empty node, so there is nothing of Sparkplug to
        // look for in them.
        if (row.format == EFormat::kSparkplug) {
            EXPECT_EQ(c.sparkplug.group, "plant") << row.row;
            EXPECT_NE(Describe(c).find("Sparkplug B: group plant, edge node " + row.node),
                      std::string::npos)
                << Describe(c);
        }
    }
}

TEST(GatewayConfig, ExampleThatShipsIsValid) {
    // Goes through LoadConfig and so reads the real file from disk. Whoever edits the example has
    // to keep the gateway id, the single controller and its two polled features in step with these
    // checks.
    const CGatewayConfig c = LoadConfig(SORVIK_GATEWAY_EXAMPLE);
    EXPECT_EQ(c.gateway, "line1");
    ASSERT_EQ(c.controllers.size(), 1u);
    EXPECT_EQ(c.controllers[0].poll.size(), 2u);
}

TEST(GatewayConfig, PasswordFromVariableOrFileNeverShown) {
    const std::string file = ::testing::TempDir() + "gateway_password";
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // config refers to it. The line break is there on purpose: the password expected below comes
    // without it.
    std::ofstream(file) << "from-file\n";
    ::setenv("SORVIK_GATEWAY_TEST_PASSWORD", "from-env", 1);
    // The source column is the wording Describe must use for where the password came from; the
    // password column is what it must not print.
    const struct {
        std::string line, password, source;
    } rows[] = {
        {"password_env = \"SORVIK_GATEWAY_TEST_PASSWORD\"", "from-env", "environment variable"},
        {"password_file = \"" + file + "\"", "from-file", "file " + file},
    };
    for (const auto& row : rows) {
        // The username and the password line follow kBroker directly, while [broker] is still the
        // open table; kController comes last because it opens another one.
        const CGatewayConfig c = ParseConfig(
            std::string(kBroker) + "username = \"u\"\n" + row.line + "\n" + kController, "t");
        EXPECT_EQ(c.broker.password, row.password) << row.line;
        const std::string described = Describe(c);
        EXPECT_NE(described.find(row.source), std::string::npos) << described;
        EXPECT_EQ(described.find(row.password), std::string::npos) << described;
    }
    ::unsetenv("SORVIK_GATEWAY_TEST_PASSWORD");
}

TEST(GatewayConfig, BadFilesRefusedWithLineAndReason) {
    const std::string b = kBroker;  // lines 1-3
    const std::string c = kController;
    const struct {
        const char* row;
        std::string text;
        int line;
        // Only a fragment of the message, so the wording around it may change without touching the
        // table.
        const char* reason;
    } rows[] = {
        {"syntax", b + "uri = \n", 4, "expected"},
        {"no broker", "gateway = \"g\"\n" + c, 1, "no [broker]"},
        {"no gateway id", "[broker]\nuri = \"tcp://h:1\"\n" + c, 1, "no gateway id"},
        {"gateway id with slash", "gateway = \"a/b\"\n[broker]\nuri = \"tcp://h:1\"\n" + c, 1,
         "must not contain"},
        {"no controllers", b, 1, "no [[controller]]"},
        {"unknown key", b + "keepalive = 3\n" + c, 4, "unknown key 'keepalive'"},
        {"bad scheme", "gateway = \"g\"\n[broker]\nuri = \"http://h\"\n" + c, 3, "tcp://"},
        // Paho takes these and then fails every connect with "MQTT error [-1]".
        {"no host", "gateway = \"g\"\n[broker]\nuri = \"tcp://\"\n" + c, 3, "names no host"},
        {"port only", "gateway = \"g\"\n[broker]\nuri = \"tcp://:1883\"\n" + c, 3, "names no host"},
        {"port too large", "gateway = \"g\"\n[broker]\nuri = \"tcp://127.0.0.1:99999\"\n" + c, 3,
         "from 1 to 65535"},
        {"port zero", "gateway = \"g\"\n[broker]\nuri = \"tcp://h:0\"\n" + c, 3, "from 1 to 65535"},
        {"port not a number", "gateway = \"g\"\n[broker]\nuri = \"mqtt://h:x\"\n" + c, 3,
         "from 1 to 65535"},
        {"path after the host", "gateway = \"g\"\n[broker]\nuri = \"tcp://h:1/x\"\n" + c, 3,
         "from 1 to 65535"},
        {"second uri without host",
         "gateway = \"g\"\n[broker]\nuri = [\"tcp://h:1\", \"tcp://\"]\n" + c, 3, "names no host"},
        {"feature that cannot be watched",
         b + "[[controller]]\nname = \"x\"\npath = \"p\"\nwatch = [\"LED\", \"UsageEx\"]\n", 7,
         "controller 'x': UsageEx cannot be watched; these can: AutoStart,"},
        {"plain and TLS nodes",
         "gateway = \"g\"\n[broker]\nuri = [\"tcp://h:1\", \"ssl://h:2\"]\n" + c, 3, "all alike"},
        {"empty uri list", "gateway = \"g\"\n[broker]\nuri = []\n" + c, 3, "needs a uri"},
        {"metrics every 0 s", "metrics_every = 0\n" + b + c, 1, "between 1 and"},
        {"bad mqtt version", b + "mqtt = \"4\"\n" + c, 4, "3.1.1"},
        {"keep-alive out of range", b + "keep_alive = 0\n" + c, 4, "between 1 and"},
        {"two passwords", b + "username = \"u\"\npassword = \"p\"\npassword_env = \"X\"\n" + c, 6,
         "only one"},
        {"password without user", b + "password = \"p\"\n" + c, 4, "needs a username"},
        {"unset variable", b + "username = \"u\"\npassword_env = \"SORVIK_NOT_SET_HERE\"\n" + c, 5,
         "not set"},
        {"missing password file", b + "username = \"u\"\npassword_file = \"/nowhere/pw\"\n" + c, 5,
         "cannot read"},
        {"tls on plain uri", b + "[broker.tls]\nca_file = \"x\"\n" + c, 4, "needs an ssl://"},
        {"cert without key",
         "gateway = \"g\"\n[broker]\nuri = \"ssl://h:1\"\n[broker.tls]\ncert_file = \"c\"\n" + c, 4,
         "both cert_file and key_file"},
        {"verify_peer not a boolean",
         "gateway = \"g\"\n[broker]\nuri = \"ssl://h:1\"\n[broker.tls]\nverify_peer = \"no\"\n" + c,
         5, "true or false"},
        {"empty name", b + "[[controller]]\nname = \"\"\npath = \"p\"\nwatch = [\"LED\"]\n", 5,
         "must not be empty"},
        {"name with +", b + "[[controller]]\nname = \"a+\"\npath = \"p\"\nwatch = [\"LED\"]\n", 5,
         "must not contain"},
        {"name with #", b + "[[controller]]\nname = \"#\"\npath = \"p\"\nwatch = [\"LED\"]\n", 5,
         "must not contain"},
        {"name with /", b + "[[controller]]\nname = \"a/b\"\npath = \"p\"\nwatch = [\"LED\"]\n", 5,
         "must not contain"},
        {"no name", b + "[[controller]]\npath = \"p\"\nwatch = [\"LED\"]\n", 4,
         "must not be empty"},
        {"neither path nor controller", b + "[[controller]]\nname = \"x\"\nwatch = [\"LED\"]\n", 4,
         "needs either path or controller"},
        {"both path and controller",
         b + "[[controller]]\nname = \"x\"\npath = \"p\"\ncontroller = \"q\"\nwatch = [\"LED\"]\n",
         4, "needs either"},
        {"host with path",
         b + "[[controller]]\nname = \"x\"\npath = \"p\"\nhost = \"h\"\nwatch = [\"LED\"]\n", 4,
         "host goes with controller"},
        {"watch not a list", b + "[[controller]]\nname = \"x\"\npath = \"p\"\nwatch = \"LED\"\n", 7,
         "list of feature names"},
        {"nothing to do", b + "[[controller]]\nname = \"x\"\npath = \"p\"\n", 4,
         "watches and polls nothing"},
        {"poll period zero",
         b + "[[controller]]\nname = \"x\"\npath = \"p\"\npoll = { UsageEx = 0 }\n", 7,
         "between 1 and"},
        {"feature with slash",
         b + "[[controller]]\nname = \"x\"\npath = \"p\"\nwatch = [\"a/b\"]\n", 4,
         "must not contain"},
        {"name twice", b + c + c, 8, "given twice"},
        {"unknown format", "format = \"xml\"\n" + b + c, 1, "\"json\" or \"sparkplug\""},
        {"sparkplug without group", "format = \"sparkplug\"\nnode = \"n\"\n" + b + c, 1,
         "needs 'group'"},
        {"sparkplug without node", "format = \"sparkplug\"\ngroup = \"g\"\n" + b + c, 1,
         "needs 'node'"},
        {"group in json", "group = \"g\"\n" + b + c, 1, "goes with format"},
        {"node with slash", "format = \"sparkplug\"\ngroup = \"g\"\nnode = \"a/b\"\n" + b + c, 3,
         "must not contain"},
        {"group with wildcard", "format = \"sparkplug\"\ngroup = \"+\"\nnode = \"n\"\n" + b + c, 2,
         "must not contain"},
    };
    for (const auto& row : rows) {
        // Only CConfigError is caught. An exception of another type, say one from the TOML parser
        // let through unchanged, leaves the loop and fails the test.
        try {
            ParseConfig(row.text, "bad.toml");
            // Not fatal, so one file wrongly accepted does not hide the results of the rows after
            // it.
            ADD_FAILURE() << row.row << ": accepted";
        } catch (const CConfigError& e) {
            EXPECT_EQ(e.Line(), row.line) << row.row << ": " << e.what();
            EXPECT_NE(e.Reason().find(row.reason), std::string::npos)
                << row.row << ": " << e.what();
        }
    }
    // The index counts from 0 and must stay below the count, so 2/2 is one too high and 1/0 leaves
    // no valid index. The others are not two plain numbers with one slash between them.
    for (const char* shard : {"2/2", "1/0", "x", "1/2/3", "-1/2"}) {
        try {
            ParseConfig("shard = \"" + std::string(shard) + "\"\n" + b + c, "bad.toml");
            ADD_FAILURE() << "shard " << shard << ": accepted";
        } catch (const CConfigError& e) {
            EXPECT_EQ(e.Line(), 1) << shard;
            EXPECT_NE(e.Reason().find("i/N"), std::string::npos) << shard << ": " << e.what();
        }
    }
}

TEST(GatewayConfig, BrokerUrisWithAHostAndAPortInRangePass) {
    // The accepted side of the URI checks: a port may be left out, 1 and 65535 are the ends of the
    // range, and the colons inside a bracketed IPv6 address must not be taken for the one before
    // the port.
    for (const char* uri : {"tcp://h", "tcp://127.0.0.1:1", "mqtt://broker.local:65535",
                            "tcp://[::1]:1883", "tcp://[::1]", "ssl://h:8883"}) {
        // Written out in place of kBroker, which already brings a uri of its own.
        const std::string text =
            "gateway = \"g\"\n[broker]\nuri = \"" + std::string(uri) + "\"\n" + kController;
        EXPECT_EQ(ParseConfig(text, "good.toml").broker.uris.front(), uri);
    }
}

// A path to something endless (a device, a pipe) is read only so far: it once filled memory.
TEST(GatewayConfig, EndlessFilesAreRefusedUnread) {
    const struct {
        const char* row;
        std::function<CGatewayConfig()> load;
        int line;
        const char* reason;
    } rows[] = {
        {"config", [] { return LoadConfig("/dev/zero"); }, 0, "larger than"},
        {"password file",
         [] {
             return ParseConfig(std::string(kBroker) +
                                    "username = \"u\"\npassword_file = \"/dev/zero\"\n" +
                                    kController,
                                "pw.toml");
         },
         5, "no line break"},
    };
    for (const auto& row : rows) {
        try {
            // A reader without a limit would not come back from this call, so a regression shows
            // as a hang or as exhausted memory and not as a failed check.
            row.load();
            ADD_FAILURE() << row.row << ": accepted";
        } catch (const CConfigError& e) {
            EXPECT_EQ(e.Line(), row.line) << row.row;
            EXPECT_NE(e.Reason().find(row.reason), std::string::npos)
                << row.row << ": " << e.Reason();
        }
    }
}

TEST(GatewayConfig, ShardsSplitTheListDisjointly) {
    std::string text = kBroker;
    for (int i = 0; i < 40; ++i)
        text += "[[controller]]\nname = \"c" + std::to_string(i) +
                "\"\npath = \"p\"\nwatch = [\"LED\"]\n";
    // Collects names over all three shards; insert reports false for a name already there, which
    // means two shards claimed the same controller.
    std::set<std::string> seen;
    for (const char* shard : {"0/3", "1/3", "2/3"}) {
        const CGatewayConfig c =
            ParseConfig("shard = \"" + std::string(shard) + "\"\n" + text, "t");
        // Without this, a split that gave one shard everything would still pass the other checks.
        EXPECT_FALSE(c.Mine().empty()) << shard;
        for (const CControllerConfig& mine : c.Mine())
            EXPECT_TRUE(seen.insert(mine.name).second) << mine.name << " in two shards";
    }
    // No name was repeated and all 40 were seen, so the shards together also leave no controller
    // out.
    EXPECT_EQ(seen.size(), 40u);
    // FNV-1a of "press", worked out apart from this code. The hash is fixed: a change would move
    // controllers between gateways of a running plant.
    EXPECT_EQ(StableHash("press"), 0xc683ad2451214a34ull);
}

}  // namespace
}  // namespace sorvik::gateway
