/*
 * Turns TOML text into a checked CGatewayConfig, or throws CConfigError at the first fault with
 * the line it was found on. LoadConfig reads the file within a size limit and hands it to
 * ParseConfig, which refuses unknown keys and then fills the result section by section through
 * small typed readers that share Fail. The order matters: SetShard derives the queue file, client
 * id and edge node id from fields read before it. Mine later picks this shard's controllers by a
 * hash of their names, and Describe prints the outcome.
 */
#include "gateway_config.h"

#include <sorvik/hint.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace sorvik::gateway {
namespace {

int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

// Does not return, so a reader may end with it or go on to use what it has just checked.
[[noreturn]] void Fail(const toml::node& node, const std::string& reason) {
    throw CConfigError(LineOf(node), reason);
}

// A misspelt key would silently leave its default in force; it is refused instead.
void RejectUnknown(const toml::table& table, const std::set<std::string>& known,
                   const std::string& where) {
    for (const auto& [key, value] : table) {
        if (!known.contains(std::string(key.str())))
            Fail(value, "unknown key '" + std::string(key.str()) + "' in " + where);
    }
}

// The value at key when it is there, of type T or refused with what it must be.
template <class T>
std::optional<T> Typed(const toml::table& table, const std::string& key, const char* must) {
    // Absence and a wrong type are told apart: no key gives nullopt, so the caller's default
    // holds, while a key of another type is an error.
    const toml::node* node = table.get(key);
    if (!node)
        return std::nullopt;
    // value_exact converts nothing: 30.0 is no integer here and 1 is no boolean.
    std::optional<T> value = node->value_exact<T>();
    if (!value)
        Fail(*node, "'" + key + "' must be " + must);
    return value;
}

std::string String(const toml::table& table, const std::string& key, std::string fallback = {}) {
    return Typed<std::string>(table, key, "a string").value_or(std::move(fallback));
}

// The fallback must itself lie between least and most: the range check covers it too, and a
// failure looks up the key's node, which is null when the key is absent.
std::int64_t Integer(const toml::table& table, const std::string& key, std::int64_t fallback,
                     std::int64_t least, std::int64_t most) {
    const std::int64_t value = Typed<std::int64_t>(table, key, "an integer").value_or(fallback);
    if (value < least || value > most) {
        Fail(*table.get(key), "'" + key + "' must be between " + std::to_string(least) + " and " +
                                  std::to_string(most));
    }
    return value;
}

bool Boolean(const toml::table& table, const std::string& key, bool fallback) {
    return Typed<bool>(table, key, "true or false").value_or(fallback);
}

const toml::table* Table(const toml::table& table, const std::string& key) {
    const toml::node* node = table.get(key);
    if (node && !node->is_table())
        Fail(*node, "'" + key + "' must be a table");
    return node ? node->as_table() : nullptr;
}

// Topic levels: a wildcard or a separator would make a topic that names other controllers.
void CheckTopicLevel(const toml::node& node, const std::string& what, const std::string& text) {
    if (text.empty())
        Fail(node, what + " must not be empty");
    if (text.find_first_of("+#/") != std::string::npos)
        Fail(node, what + " '" + text + "' must not contain '+', '#' or '/'");
}

// Bounded before parsing: a config names a plant's controllers, never megabytes of them, and a
// path such as /dev/zero must not fill the memory.
constexpr std::streamsize kMostConfigBytes = 4 << 20;
constexpr std::streamsize kMostPasswordBytes = 4096;

// Either error is set or text holds what was read; whole must be checked too, since a text cut at
// the limit is no error here.
struct CBoundedRead {
    std::string text;
    bool whole = false;  // the file was no longer than asked
    std::string error;   // why it could not be read; empty when it was
};

// Up to most bytes of the file; a folder or a file the user may not read says why.
// A folder opens as a stream that reads nothing, which would pass for an empty file.
CBoundedRead ReadBounded(const std::string& path, std::streamsize most) {
    CBoundedRead out;
    // An error from this check counts as no folder, so a missing path goes on to the open below,
    // which reports it.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        out.error = std::generic_category().message(EISDIR);
        return out;
    }
    // Cleared so that an old errno is not reported for this open; when the library sets none, EIO
    // stands in.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.error = std::generic_category().message(errno != 0 ? errno : EIO);
        return out;
    }
    // One byte beyond the limit tells a full file from a longer one: with most 4096, a 4096-byte
    // file reads 4096 and is whole, while a longer one reads 4097 and is not.
    out.text.resize(static_cast<size_t>(most) + 1);
    in.read(out.text.data(), most + 1);
    out.text.resize(static_cast<size_t>(in.gcount()));
    out.whole = out.text.size() <= static_cast<size_t>(most);
    return out;
}

std::string ReadFile(const std::string& path) {
    const CBoundedRead read = ReadBounded(path, kMostConfigBytes);
    if (!read.error.empty())
        throw CConfigError(0, "cannot read " + path + ": " + read.error);
    if (!read.whole)
        throw CConfigError(
            0, path + " is larger than " + std::to_string(kMostConfigBytes >> 20) + " MB");
    return read.text;
}

// Expects out.username to be read already, for the check at the end. Without any of the three
// keys, password stays empty and its source stays "none".
void ReadPassword(const toml::table& broker, CBrokerConfig& out) {
    const char* keys[] = {"password", "password_env", "password_file"};
    const toml::node* given = nullptr;
    std::string key;
    for (const char* k : keys) {
        if (const toml::node* node = broker.get(k)) {
            if (given)
                Fail(*node, "give only one of password, password_env and password_file");
            given = node;
            key = k;
        }
    }
    if (!given)
        return;
    const std::string value = String(broker, key);
    if (key == "password") {
        out.password = value;
        out.passwordSource = "the config file";
    } else if (key == "password_env") {
        const char* env = std::getenv(value.c_str());
        if (!env)
            Fail(*given, "environment variable " + value + " is not set");
        out.password = env;
        out.passwordSource = "environment variable " + value;
    } else {
        const CBoundedRead read = ReadBounded(value, kMostPasswordBytes);
        if (!read.error.empty())
            Fail(*given, "cannot read password file " + value + ": " + read.error);
        // Only the first line is the password, so a closing line break does not become part of it.
        // Without a break, find gives npos and substr takes the whole text.
        out.password = read.text.substr(0, read.text.find('\n'));
        // A cut text with no line break would give a truncated password, so it is refused; a file
        // within the limit needs no break.
        if (!read.whole && read.text.find('\n') == std::string::npos)
            Fail(*given, "password file " + value + " has no line break in its first 4 kB");
        out.passwordSource = "file " + value;
    }
    if (out.username.empty())
        Fail(*given, "a password needs a username");
}

std::optional<CTlsConfig> ReadTls(const toml::table& broker) {
    const toml::table* tls = Table(broker, "tls");
    if (!tls)
        return std::nullopt;
    RejectUnknown(*tls, {"ca_file", "cert_file", "key_file", "verify_peer"}, "[broker.tls]");
    CTlsConfig out{String(*tls, "ca_file"), String(*tls, "cert_file"), String(*tls, "key_file"),
                   Boolean(*tls, "verify_peer", true)};
    if (out.certFile.empty() != out.keyFile.empty())
        Fail(*tls, "a client certificate needs both cert_file and key_file");
    return out;
}

// The value is a string because 3.1.1 is no TOML number; a bare 5 without quotes is therefore
// refused by String.
int MqttVersion(const toml::table& broker) {
    const toml::node* node = broker.get("mqtt");
    if (!node)
        return 5;
    const std::string text = String(broker, "mqtt");
    if (text == "5")
        return 5;
    if (text == "3.1.1")
        return 3;
    Fail(*node, "'mqtt' must be \"3.1.1\" or \"5\"");
}

// One URI, or a broker cluster's list; all plain or all TLS, since they share one set of options.
std::vector<std::string> Uris(const toml::table& broker) {
    const toml::node* node = broker.get("uri");
    if (!node)
        Fail(broker, "[broker] needs a uri");
    std::vector<std::string> out;
    if (const toml::array* array = node->as_array()) {
        for (const toml::node& item : *array) {
            if (!item.is_string())
                Fail(item, "'uri' must be a string or a list of strings");
            out.push_back(item.as_string()->get());
        }
    } else {
        out.push_back(String(broker, "uri"));
    }
    if (out.empty() || std::ranges::any_of(out, &std::string::empty))
        Fail(*node, "[broker] needs a uri");
    return out;
}

// The host and port after the scheme; what fails here Paho would only retry for ever with
// "MQTT error [-1]". No port is the scheme's own.
void CheckUriAddress(const toml::node& node, const std::string& uri) {
    const std::string rest = uri.substr(uri.find("://") + 3);
    const bool bracketed = rest.starts_with('[');
    // An IPv6 address has colons of its own, so its brackets mark the host: [::1]:8883 has hostEnd
    // 4, host ::1 and the port's colon at 5.
    const std::size_t hostEnd = bracketed ? rest.find(']') : rest.rfind(':');
    const std::string host = bracketed ? rest.substr(1, hostEnd - 1) : rest.substr(0, hostEnd);
    if (host.empty() || (bracketed && hostEnd == std::string::npos) ||
        host.find_first_of("/ ") != std::string::npos)
        Fail(node, "uri \"" + uri + "\" names no host (scheme://host[:port])");
    const std::size_t colon = bracketed ? hostEnd + 1 : hostEnd;
    // No port: colon is npos when rest has none, or the size of rest when it ends with ']'.
    if (colon >= rest.size())
        return;
    const std::string port = rest.substr(colon + 1);
    // At most five digits keep stoi from overflowing; 65536 has five and is left to the range
    // check.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
    // The separator test matters after a bracket, as in [::1]x80. stoi runs only once digits
    // holds, since it would throw on an empty port or on letters.
    if (rest[colon] != ':' || !digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
        Fail(node, "uri \"" + uri + "\": the port must be a number from 1 to 65535");
}

CBrokerConfig ReadBroker(const toml::table& root) {
    const toml::table* broker = Table(root, "broker");
    if (!broker)
        throw CConfigError(1, "no [broker] table");
    RejectUnknown(*broker,
                  {"uri", "client_id", "keep_alive", "mqtt", "username", "password", "password_env",
                   "password_file", "tls"},
                  "[broker]");
    CBrokerConfig out;
    out.uris = Uris(*broker);
    const auto isSecure = [](const std::string& uri) {
        return uri.starts_with("ssl://") || uri.starts_with("mqtts://");
    };
    const bool secure = isSecure(out.uris.front());
    for (const std::string& uri : out.uris) {
        const bool plain = uri.starts_with("tcp://") || uri.starts_with("mqtt://");
        if (secure ? !isSecure(uri) : !plain)
            Fail(*broker->get("uri"),
                 "uri must start with tcp://, mqtt://, ssl:// or mqtts://, all alike");
        CheckUriAddress(*broker->get("uri"), uri);
    }
    out.clientId = String(*broker, "client_id");
    out.clientIdGiven = !out.clientId.empty();
    // The MQTT keep-alive field has 16 bits, hence 65535; 0 would turn keep-alive off and is
    // refused.
    out.keepAlive = std::chrono::seconds(Integer(*broker, "keep_alive", 30, 1, 65535));
    out.mqttVersion = MqttVersion(*broker);
    out.username = String(*broker, "username");
    ReadPassword(*broker, out);
    out.tls = ReadTls(*broker);
    // A TLS scheme without a [broker.tls] table still means TLS, with the defaults: no files named
    // and the peer verified.
    if (secure && !out.tls)
        out.tls = CTlsConfig{};
    if (out.tls && !secure)
        Fail(*broker->get("tls"), "[broker.tls] needs an ssl:// or mqtts:// uri");
    return out;
}

CGatewayShard ReadShard(const toml::table& root) {
    const toml::node* node = root.get("shard");
    if (!node)
        return {};
    const std::optional<CGatewayShard> shard = ParseShard(String(root, "shard"));
    if (!shard)
        Fail(*node, "shard must be \"i/N\" with 0 <= i < N");
    return *shard;
}

// format = "json" (the default) or "sparkplug", with the group and edge node ids it needs.
void ReadFormat(const toml::table& root, CGatewayConfig& out) {
    // node is null without the key, but then format is "json" and passes the check below, so that
    // Fail has a node to point at whenever it runs.
    const toml::node* node = root.get("format");
    const std::string format = String(root, "format", "json");
    if (format != "json" && format != "sparkplug")
        Fail(*node, "'format' must be \"json\" or \"sparkplug\"");
    out.format = format == "json" ? EFormat::kJson : EFormat::kSparkplug;
    for (const char* key : {"group", "node", "primary_host"}) {
        const toml::node* given = root.get(key);
        if (given && out.format == EFormat::kJson)
            Fail(*given, std::string("'") + key + "' goes with format = \"sparkplug\"");
        // primary_host is the one optional key; a missing group or node is reported at the format
        // key, since it has no line of its own.
        if (!given && out.format == EFormat::kSparkplug && std::string_view(key) != "primary_host")
            Fail(node ? *node : root, std::string("format = \"sparkplug\" needs '") + key + "'");
        // A key that is given must not be empty, primary_host included, so an empty primaryHost
        // later means that the key was absent.
        if (given)
            CheckTopicLevel(*given, key, String(root, key));
    }
    out.sparkplug = {String(root, "group"), String(root, "node"), String(root, "primary_host")};
}

std::vector<std::string> Strings(const toml::table& table, const std::string& key) {
    std::vector<std::string> out;
    const toml::node* node = table.get(key);
    if (!node)
        return out;
    const toml::array* array = node->as_array();
    if (!array)
        Fail(*node, "'" + key + "' must be a list of feature names");
    for (const toml::node& item : *array) {
        if (!item.is_string() || item.as_string()->get().empty())
            Fail(item, "'" + key + "' must list feature names");
        out.push_back(item.as_string()->get());
    }
    return out;
}

std::map<std::string, std::chrono::seconds> Polls(const toml::table& controller) {
    std::map<std::string, std::chrono::seconds> out;
    const toml::table* poll = Table(controller, "poll");
    if (!poll)
        return out;
    // Each key is a feature and its value the seconds between reads. The key comes from the same
    // table, so the fallback 0 is never used, and a written 0 is refused.
    for (const auto& [feature, every] : *poll)
        out[std::string(feature.str())] =
            std::chrono::seconds(Integer(*poll, std::string(feature.str()), 0, 1, 86400));
    return out;
}

CControllerConfig ReadController(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (!table)
        Fail(node, "each [[controller]] must be a table");
    RejectUnknown(*table, {"name", "path", "host", "controller", "watch", "poll"},
                  "[[controller]]");
    CControllerConfig out;
    out.line = LineOf(node);
    out.name = String(*table, "name");
    // A missing name arrives as an empty string and is refused at the entry's own line, as there
    // is no name node to point at.
    CheckTopicLevel(table->get("name") ? *table->get("name") : node, "controller name", out.name);
    const std::string path = String(*table, "path");
    out.host = String(*table, "host");
    const std::string name = String(*table, "controller");
    // Equal means both given or both missing. One alone passes, and controller may then come with
    // or without a host.
    if (path.empty() == name.empty())
        Fail(node, "controller '" + out.name + "' needs either path or controller (with host)");
    if (!path.empty() && !out.host.empty())
        Fail(node, "controller '" + out.name + "': host goes with controller, not with path");
    out.target = path.empty() ? name : path;
    out.watch = Strings(*table, "watch");
    out.poll = Polls(*table);
    for (const std::string& feature : out.watch) {
        CheckTopicLevel(node, "feature name", feature);
        // The component refuses to register any other; the run would only log it.
        if (const std::string refused =
                FeatureHint(feature, FeatureUse::kWatch, EFP_REGISTER_FEATURE_FAILED);
            !refused.empty())
            Fail(*table->get("watch"), "controller '" + out.name + "': " + refused);
    }
    for (const auto& [feature, every] : out.poll)
        CheckTopicLevel(node, "feature name", feature);
    if (out.watch.empty() && out.poll.empty())
        Fail(node, "controller '" + out.name + "' watches and polls nothing");
    return out;
}

std::vector<CControllerConfig> ReadControllers(const toml::table& root) {
    std::vector<CControllerConfig> out;
    const toml::node* node = root.get("controller");
    if (!node)
        throw CConfigError(1, "no [[controller]] entries");
    const toml::array* array = node->as_array();
    if (!array)
        Fail(*node, "controllers are given as [[controller]] tables");
    std::set<std::string> names;
    for (const toml::node& item : *array) {
        out.push_back(ReadController(item));
        // Names are compared across the whole file, whatever the shard, as two controllers of one
        // name would share their topics.
        if (!names.insert(out.back().name).second)
            Fail(item, "controller name '" + out.back().name + "' is given twice");
    }
    return out;
}

}  // namespace

std::optional<CGatewayShard> ParseShard(const std::string& text) {
    unsigned index = 0;
    unsigned count = 0;
    char slash = 0;
    std::istringstream in(text);
    // For "1/3" this reads 1, '/' and 3 and reaches the end. Text after the count leaves eof unset
    // and is refused, as is 3/3. Extraction into an unsigned accepts a minus sign and wraps, so
    // any '-' is refused.
    if (!(in >> index >> slash >> count) || slash != '/' || !in.eof() || count == 0 ||
        index >= count || text.find('-') != std::string::npos) {
        return std::nullopt;
    }
    return CGatewayShard{index, count};
}

// Works from fields that must be set first: stateDir, gateway, broker and sparkplug. It builds on
// none of its own results, so a second call replaces the names of the first.
void CGatewayConfig::SetShard(CGatewayShard s) {
    shard = s;
    // For shard 1 of 3, gateway g and state_dir /s: suffix /1, queue file /s/queue-1.db, client id
    // sorvik-gateway-g-1. With a count of 1, index is empty and no name gets a number.
    const std::string index = s.count > 1 ? std::to_string(s.index) : "";
    suffix = index.empty() ? "" : "/" + index;
    queueFile = stateDir + "/queue" + (index.empty() ? "" : "-" + index) + ".db";
    if (!broker.clientIdGiven)
        broker.clientId = "sorvik-gateway-" + gateway + (index.empty() ? "" : "-" + index);
    // Each shard is an edge node of its own, with its own will.
    sparkplugNode = sparkplug.node + (index.empty() ? "" : "-" + index);
}

CConfigError::CConfigError(int line, const std::string& reason)
    : std::runtime_error("line " + std::to_string(line) + ": " + reason),
      m_line(line),
      m_reason(reason) {}

// The bytes are taken as unsigned char so that names beyond ASCII hash alike where char is signed
// and where it is not. The product wraps modulo 2^64. A change here would move controllers between
// shards.
std::uint64_t StableHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Each name falls to exactly one index below count: a hash of 7 with count 3 gives shard 1. count
// must not be 0, which ParseShard refuses.
bool CGatewayShard::Takes(const std::string& controllerName) const {
    return StableHash(controllerName) % count == index;
}

std::vector<CControllerConfig> CGatewayConfig::Mine() const {
    std::vector<CControllerConfig> out;
    for (const CControllerConfig& c : controllers) {
        if (shard.Takes(c.name))
            out.push_back(c);
    }
    return out;
}

CGatewayConfig ParseConfig(const std::string& text, const std::string& sourceName) {
    toml::table root;
    try {
        root = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        throw CConfigError(static_cast<int>(e.source().begin.line), std::string(e.description()));
    }
    RejectUnknown(
        root,
        {"prefix", "gateway", "state_dir", "module", "queue_mb", "metrics_port", "metrics_every",
         "shard", "broker", "controller", "format", "group", "node", "primary_host"},
        "the top level");
    CGatewayConfig out;
    out.prefix = String(root, "prefix", out.prefix);
    out.gateway = String(root, "gateway");
    if (const toml::node* node = root.get("prefix"))
        CheckTopicLevel(*node, "prefix", out.prefix);
    if (!root.get("gateway"))
        throw CConfigError(1, "no gateway id");
    CheckTopicLevel(*root.get("gateway"), "gateway id", out.gateway);
    // The gateway id is checked above, so it brings no '/' of its own into this default path.
    out.stateDir = String(root, "state_dir", "/var/lib/sorvik-gateway/" + out.gateway);
    out.module = String(root, "module");
    // Megabytes to bytes: 64 becomes 67108864. The upper bound of 1 << 20 MB gives 2^40, which
    // fits.
    out.queueBytes = static_cast<std::uint64_t>(Integer(root, "queue_mb", 64, 1, 1 << 20)) << 20;
    out.metricsPort = static_cast<std::uint16_t>(Integer(root, "metrics_port", 0, 0, 65535));
    out.metricsEvery = std::chrono::seconds(Integer(root, "metrics_every", 10, 1, 86400));
    out.broker = ReadBroker(root);
    ReadFormat(root, out);
    out.SetShard(ReadShard(root));
    // Every controller is checked, not just this shard's, so each shard refuses a faulty entry
    // alike.
    out.controllers = ReadControllers(root);
    return out;
}

CGatewayConfig LoadConfig(const std::string& path) {
    return ParseConfig(ReadFile(path), path);
}

// Needs a config that has been through SetShard, since it prints the derived client id, edge node
// id and queue file.
std::string Describe(const CGatewayConfig& config) {
    std::ostringstream out;
    const CBrokerConfig& b = config.broker;
    out << "gateway " << config.gateway << " under " << config.prefix << "/" << config.gateway
        << "/, shard " << config.shard.index << "/" << config.shard.count << "\n";
    out << "broker";
    for (const std::string& uri : b.uris)
        out << " " << uri;
    out << " as " << b.clientId << ", MQTT " << (b.mqttVersion == 5 ? "5" : "3.1.1")
        << ", keep-alive " << b.keepAlive.count() << " s";
    // Only where the password came from is printed; a username without a password shows "none".
    if (!b.username.empty())
        out << ", user " << b.username << ", password from " << b.passwordSource;
    if (b.tls) {
        out << ", TLS" << (b.tls->caFile.empty() ? "" : " CA " + b.tls->caFile)
            << (b.tls->certFile.empty() ? "" : ", client certificate " + b.tls->certFile)
            << (b.tls->verifyPeer ? "" : ", peer NOT verified");
    }
    if (config.format == EFormat::kSparkplug) {
        out << "\nSparkplug B: group " << config.sparkplug.group << ", edge node "
            << config.sparkplugNode;
        if (!config.sparkplug.primaryHost.empty())
            out << ", publishing while primary host " << config.sparkplug.primaryHost
                << " is online";
    }
    out << "\nqueue " << (config.queueBytes >> 20) << " MB in " << config.queueFile << "\n";
    if (config.metricsPort != 0)
        out << "Prometheus metrics on http://127.0.0.1:" << config.metricsPort << "/\n";
    const std::vector<CControllerConfig> mine = config.Mine();
    out << mine.size() << " of " << config.controllers.size() << " controllers:\n";
    for (const CControllerConfig& c : mine) {
        out << "  " << c.name << ": " << c.target << (c.host.empty() ? "" : " on " + c.host);
        for (const std::string& f : c.watch)
            out << ", watch " << f;
        for (const auto& [f, every] : c.poll)
            out << ", read " << f << " every " << every.count() << " s";
        out << "\n";
    }
    return out.str();
}

}  // namespace sorvik::gateway
