#include <gtest/gtest.h>

#include "plc/plc.h"
#include "support/temp_store.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using sorvik::test::CTempStore;
using sorvik::test::RegText;

// Defaults that no address below spells, so every output tells where it came from.
std::string SettingsText() {
    // A dword is written in hexadecimal: 000004d2 is 1234, the port text the table expects
    // wherever an address gives none.
    return RegText(
        sorvik::test::kDefaultsKey,
        {"\"Protocol\"=\"proto\"", "\"PageDir\"=\"/dir/page\"", "\"Port_New\"=dword:000004d2"});
}

struct CAddressCase {
    const OLECHAR* address;
    const OLECHAR* protocol;
    const OLECHAR* host;
    const OLECHAR* port;
    const OLECHAR* page;
};

const CAddressCase kAddresses[] = {
    {OLESTR("plc7"), OLESTR("proto"), OLESTR("plc7"), OLESTR("1234"), OLESTR("/dir/page")},
    {OLESTR(""), OLESTR("proto"), OLESTR(""), OLESTR("1234"), OLESTR("/dir/page")},
    {OLESTR("https://plc7:8080/a/b"), OLESTR("https"), OLESTR("plc7"), OLESTR("8080"),
     OLESTR("a/b")},
    // The controller path form: the page keeps its slash after a double slash.
    {OLESTR("http://LOCALHOST:32512//goform/Request"), OLESTR("http"), OLESTR("LOCALHOST"),
     OLESTR("32512"), OLESTR("/goform/Request")},
    {OLESTR(":8080/x"), OLESTR("proto"), OLESTR(":8080/x"), OLESTR("1234"), OLESTR("/dir/page")},
    {OLESTR("/x/y"), OLESTR("proto"), OLESTR("/x/y"), OLESTR("1234"), OLESTR("/dir/page")},
    {OLESTR("plc7:99"), OLESTR("proto"), OLESTR("plc7"), OLESTR("99"), OLESTR("/dir/page")},
    {OLESTR("plc7:99/"), OLESTR("proto"), OLESTR("plc7"), OLESTR("99"), OLESTR("/dir/page")},
    {OLESTR("plc7:"), OLESTR("proto"), OLESTR("plc7"), OLESTR(""), OLESTR("/dir/page")},
    // A "/" right after the ":" ends no port: the whole rest is the port text.
    {OLESTR("plc7:/p"), OLESTR("proto"), OLESTR("plc7"), OLESTR("/p"), OLESTR("/dir/page")},
    {OLESTR("plc7/p/q"), OLESTR("proto"), OLESTR("plc7"), OLESTR("1234"), OLESTR("p/q")},
    // Without a port or a page the host default (the whole address) stands.
    {OLESTR("http://plc7"), OLESTR("http"), OLESTR("http://plc7"), OLESTR("1234"),
     OLESTR("/dir/page")},
    {OLESTR("http://plc7/p"), OLESTR("http"), OLESTR("plc7"), OLESTR("1234"), OLESTR("p")},
    {OLESTR("http://:80/p"), OLESTR("http"), OLESTR("80"), OLESTR("1234"), OLESTR("p")},
    {OLESTR("http://:80"), OLESTR("http"), OLESTR("http://:80"), OLESTR("1234"),
     OLESTR("/dir/page")},
    {OLESTR("a:b://c:1/p"), OLESTR("a:b"), OLESTR("c"), OLESTR("1"), OLESTR("p")},
    {OLESTR("plc7:1:2/p:q"), OLESTR("proto"), OLESTR("plc7"), OLESTR("1:2"), OLESTR("p:q")},
};

TEST(ParseAddress, FillsMissingPartsFromTheSettings) {
    const CTempStore store(SettingsText());
    const CIPlc plc(sorvik::test::TestApp());
    for (const CAddressCase& c : kAddresses) {
        const OleString address = c.address;
        SCOPED_TRACE(std::string(address.begin(), address.end()));
        OleString protocol = OLESTR("old"), host = OLESTR("old"), port = OLESTR("old"),
                  page = OLESTR("old");
        plc.ParseAddress(address, protocol, host, port, page);
        EXPECT_EQ(protocol, c.protocol);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(page, c.page);
    }
}

TEST(ParseAddress, DefaultsFollowTheSettingsOfTheNewestObject) {
    OleString protocol, host, port, page;
    {
        const CTempStore first(SettingsText());
        const CIPlc plc(sorvik::test::TestApp());
        plc.ParseAddress(OLESTR("plc7"), protocol, host, port, page);
        EXPECT_EQ(port, OLESTR("1234"));
    }
    const CTempStore fresh;
    const CIPlc plc(sorvik::test::TestApp());
    plc.ParseAddress(OLESTR("plc7"), protocol, host, port, page);
    EXPECT_EQ(protocol, OLESTR("http"));
    EXPECT_EQ(port, OLESTR("32512"));
    EXPECT_EQ(page, OLESTR("/goform/Request"));
}

}  // namespace
