// Broker addresses, topic roots and where each setting comes from.
#include <gtest/gtest.h>

#include <map>

#include "bridge/settings.h"
#include "bridge/text.h"

namespace varnel {
namespace {

using bridge::BrokerAddress;

TEST(BrokerUrl, takes_hosts_ports_and_ipv6_and_refuses_the_rest) {
    const std::pair<const char*, std::optional<BrokerAddress>> cases[] = {
        // none: refused
        {"mqtt://localhost", BrokerAddress{false, "localhost", 1883}},
        {"mqtt://localhost/", BrokerAddress{false, "localhost", 1883}},
        {"mqtts://broker.example.org", BrokerAddress{true, "broker.example.org", 8883}},
        {"mqtt://10.0.0.2:1884", BrokerAddress{false, "10.0.0.2", 1884}},
        {"mqtts://[::1]:8884", BrokerAddress{true, "::1", 8884}},
        {"mqtt://[fe80::1]", BrokerAddress{false, "fe80::1", 1883}},
        {"tcp://localhost", std::nullopt},
        {"mqtt://", std::nullopt},
        {"mqtt://:1883", std::nullopt},
        {"mqtt://host:0", std::nullopt},
        {"mqtt://host:65536", std::nullopt},
        {"mqtt://host:", std::nullopt},
        {"mqtt://host:12ab", std::nullopt},
        {"mqtt://user:secret@host", std::nullopt},
        {"mqtt://host/path", std::nullopt},
        {"mqtt://ho st", std::nullopt},
        {"mqtt://[::1", std::nullopt},
        {"mqtt://[::1]x", std::nullopt},
        {"mqtt://[zz]", std::nullopt},
    };
    for (const auto& [url, address] : cases) {
        const auto r = bridge::parseBrokerUrl(url);
        const auto* got = std::get_if<BrokerAddress>(&r);
        EXPECT_EQ(got ? std::optional(*got) : std::nullopt, address) << url;
    }
    const auto secret = bridge::parseBrokerUrl("mqtt://u:pw@host");
    EXPECT_NE(std::get<std::string>(secret).find("settings.ini"), std::string::npos);
}

TEST(TopicRoot, refuses_wildcards_empty_levels_and_odd_characters) {
    for (const char* ok : {"varnel", "home/varnel", "ha-discovery", "a.b_c"})
        EXPECT_EQ(bridge::topicRootProblem(ok), std::nullopt) << ok;
    for (const char* bad :
         {"", "/varnel", "varnel/", "a//b", "a/+/b", "a/#", "$SYS", "with space", "tab\t", "\xC3\xA9"})
        EXPECT_NE(bridge::topicRootProblem(bad), std::nullopt) << bad;
}

bridge::Lookup lookupIn(const std::map<std::string, std::string>& values) {
    return [&values](const std::string& k) -> std::optional<std::string> {
        const auto it = values.find(k);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
}

struct Sources {
    std::map<std::string, std::string> file, env;
    bridge::Lookup fileLookup() const { return lookupIn(file); }
    bridge::Lookup envLookup() const { return lookupIn(env); }
};

TEST(MqttSettings, command_line_wins_over_the_file_and_the_environment_gives_credentials) {
    Sources s;
    s.file = {{"mqtt", "mqtt://filehost"},
              {"mqtt_base_topic", "house"},
              {"mqtt_discovery_prefix", ""},
              {"mqtt_username", "fileuser"},
              {"mqtt_password", "filepw"}};
    bridge::CommandLineMqtt cli;
    auto r = bridge::resolveMqttSettings(cli, s.fileLookup(), s.envLookup(), "3f9a1c2b7e4d");
    auto settings = std::get<std::optional<bridge::MqttSettings>>(r);
    ASSERT_TRUE(settings);
    // An empty prefix in the file: the default.
    EXPECT_EQ(settings->broker, (BrokerAddress{false, "filehost", 1883}));
    EXPECT_EQ(settings->baseTopic + " " + settings->discoveryPrefix + " " + settings->username + " " +
                  settings->password + " " + settings->clientId,
              "house homeassistant fileuser filepw varnel-3f9a1c2b7e4d");

    cli.url = "mqtts://clihost:9000";
    cli.baseTopic = "cli/base";
    s.env = {{"VARNEL_MQTT_USERNAME", "envuser"}, {"VARNEL_MQTT_PASSWORD", "envpw"}};
    settings = std::get<std::optional<bridge::MqttSettings>>(
        bridge::resolveMqttSettings(cli, s.fileLookup(), s.envLookup(), "3f9a1c2b7e4d"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->broker, (BrokerAddress{true, "clihost", 9000}));
    // The base topic is no part of the client id.
    EXPECT_EQ(settings->baseTopic + " " + settings->username + " " + settings->password + " " + settings->clientId,
              "cli/base envuser envpw varnel-3f9a1c2b7e4d");
}

TEST(MqttSettings, nothing_configured_is_no_bridge_and_settings_that_cannot_work_are_refused) {
    Sources none;
    const auto off = bridge::resolveMqttSettings({}, none.fileLookup(), none.envLookup(), "3f9a1c2b7e4d");
    ASSERT_TRUE(std::holds_alternative<std::optional<bridge::MqttSettings>>(off));
    EXPECT_FALSE(std::get<std::optional<bridge::MqttSettings>>(off));

    const std::tuple<std::map<std::string, std::string>, bridge::CommandLineMqtt, const char*> cases[] = {
        {{}, {.caFile = "ca.pem"}, "need a broker"},
        {{{"mqtt", "mqtt://h"}, {"mqtt_ca_file", "ca.pem"}}, {}, "needs an mqtts://"},
        {{{"mqtt", "http://h"}}, {}, "mqtt://HOST"},
        {{{"mqtt", "mqtt://h"}, {"mqtt_base_topic", "a/#"}}, {}, "base topic must not hold"},
        {{{"mqtt", "mqtt://h"}}, {.discoveryPrefix = "varnel/ha"}, "one inside the other"},
        {{{"mqtt", "mqtt://h"}, {"mqtt_password", "pw"}}, {}, "needs a user name"},
    };
    for (const auto& [file, cli, error] : cases) {
        Sources s;
        s.file = file;
        const auto r = bridge::resolveMqttSettings(cli, s.fileLookup(), s.envLookup(), "3f9a1c2b7e4d");
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << error;
        EXPECT_NE(std::get<std::string>(r).find(error), std::string::npos) << std::get<std::string>(r);
    }
}

TEST(Utf8, keeps_utf8_and_reads_anything_else_as_the_windows_code_page) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"K\xC3\xBC"
         "che",
         "K\xC3\xBC"
         "che"},  // UTF-8 already
        {"K\xFC"
         "che",
         "K\xC3\xBC"
         "che"},                                                           // Windows-1252
        {"\x80 5", "\xE2\x82\xAC 5"},                                      // the euro sign
        {"\xC0\x80", "\xC3\x80\xE2\x82\xAC"},                              // an overlong NUL is no UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},                  // nor is a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},  // past U+10FFFF
        {"\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},                              // cut short
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(bridge::toUtf8(in), out) << in;
}

}  // namespace
}  // namespace varnel
