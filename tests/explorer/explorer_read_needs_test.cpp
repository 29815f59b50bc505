// What a read of a feature must carry (Diagnostic its Language, Security its Password): the
// features answer says so, /api/attributes takes it, and a password never comes back. Also the
// page's own files: the one a person sees without the token, and the icon.
#include "explorer_fixture.h"

namespace sorvik::test {
namespace {

class ExplorerReadNeeds : public ExplorerFixture {
  protected:
    nlohmann::json FeatureOf(const std::string& name) const {
        const auto features = Get("/api/features?path=127.0.0.1\\PLC_1\\Tavix&" + Token());
        const nlohmann::json answer = Body(features);
        for (const nlohmann::json& f : answer["features"]) {
            if (f["name"] == name)
                return f;
        }
        return nullptr;
    }
};

TEST_F(ExplorerReadNeeds, TheFeaturesSayWhatAReadMustCarryAndWhichAreWatched) {
    const struct {
        const char* feature;
        nlohmann::json read;  // null: a read needs nothing
    } rows[] = {
        {"Diagnostic", {{"attribute", "Language"}, {"values", {"GERMAN", "ENGLISH", "FRENCH"}}}},
        {"Security", {{"attribute", "Password"}, {"values", nlohmann::json::array()}}},
        {"KeySwitch", nullptr},
    };
    for (const auto& row : rows) {
        const nlohmann::json feature = FeatureOf(row.feature);
        ASSERT_TRUE(feature.is_object()) << row.feature;
        EXPECT_EQ(feature.value("read", nlohmann::json()), row.read) << row.feature << feature;
        EXPECT_EQ(feature.value("watched", nlohmann::json()), false) << row.feature << feature;
    }
    const std::string watch = std::string("{\"path\":\"") + kPath + "\",\"feature\":\"KeySwitch\"}";
    ASSERT_EQ(Post("/api/watch?" + Token(), watch).status, 200);
    EXPECT_EQ(FeatureOf("KeySwitch").value("watched", nlohmann::json()), true);
    EXPECT_EQ(FeatureOf("LED").value("watched", nlohmann::json()), false);
}

TEST_F(ExplorerReadNeeds, AReadCarriesTheValueItsFeatureNeedsAndNoOtherName) {
    const std::string longValue(explorer::kFieldLimit + 1, 'E');
    const struct {
        const char* name;
        std::string query;  // after path=
        int status;
        const char* attribute;  // in the answer, for a 200
        const char* value;
    } rows[] = {
        {"the language given", "&feature=Diagnostic&Language=ENGLISH", 200, "Language", "ENGLISH"},
        {"no language", "&feature=Diagnostic", 422, nullptr, nullptr},
        {"another name", "&feature=Diagnostic&Lang=ENGLISH", 422, nullptr, nullptr},
        // The simulator refuses a read that names an attribute the feature lacks.
        {"a name KeySwitch does not need", "&feature=KeySwitch&Language=ENGLISH", 200, "Value",
         "RUN"},
        {"a language too long", "&feature=Diagnostic&Language=" + longValue, 400, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        const auto read =
            Get("/api/attributes?path=127.0.0.1\\PLC_1\\Tavix" + row.query + "&" + Token());
        EXPECT_EQ(read.status, row.status) << row.name << "\n" << read.body;
        if (row.attribute != nullptr && read.status == 200) {
            EXPECT_EQ(Attribute(Body(read), row.attribute), row.value) << row.name << read.body;
        }
    }
}

// The simulator answers a read with the values it holds; one that holds the password given
// stands for a controller that sends it back.
TEST_F(ExplorerReadNeeds, APasswordReachesTheControllerAndNeverComesBack) {
    sim.Set("Security", "Password", "hunter2");
    const auto without =
        Get("/api/attributes?path=127.0.0.1\\PLC_1\\Tavix&feature=Security&" + Token());
    EXPECT_EQ(without.status, 422) << without.body;
    EXPECT_EQ(Body(without).value("hint", ""), "Security needs the attribute Password");
    const auto read =
        Get("/api/attributes?path=127.0.0.1\\PLC_1\\Tavix&feature=Security&Password=hunter2&" +
            Token());
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_TRUE(Body(read)["attributes"].is_array()) << read.body;
    EXPECT_EQ((read.headers + read.body).find("hunter2"), std::string::npos)
        << read.headers << read.body;
}

TEST_F(ExplorerReadNeeds, APageWithoutTheTokenSaysWhichUrlToOpen) {
    const auto page = Get("/");
    EXPECT_EQ(page.status, 403);
    EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos) << page.headers;
    EXPECT_NE(page.body.find("printed"), std::string::npos) << page.body;
    // As every refusal: a few words of its own, no more than the fuzz target's bound.
    EXPECT_LE(page.body.size(), 256u) << page.body;
    const auto api = Get("/api/controllers");
    EXPECT_EQ(api.status, 403);
    EXPECT_TRUE(Body(api).contains("error")) << api.body;
}

TEST_F(ExplorerReadNeeds, ThePageHasAnIcon) {
    const auto page = Get("/?" + Token());
    ASSERT_NE(page.body.find("rel=\"icon\" href=\"favicon.svg\""), std::string::npos) << page.body;
    const auto icon = Get("/favicon.svg?" + Token());
    EXPECT_EQ(icon.status, 200) << icon.headers;
    EXPECT_NE(icon.headers.find("Content-Type: image/svg+xml"), std::string::npos) << icon.headers;
    EXPECT_NE(icon.body.find("<svg"), std::string::npos);
}

}  // namespace
}  // namespace sorvik::test
