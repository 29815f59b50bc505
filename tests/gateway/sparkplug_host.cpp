/*
 * Watches a broker as a Sparkplug host would and turns what arrives into JSON the tests can query.
 * A payload goes to a Python child process as one line of hex and comes back as one line of JSON,
 * strictly in turn. WaitFor and All both go through Decoded, which splits the topic and keeps the
 * result under its arrival index, so a message is decoded once. The pipes and that map have no
 * lock, so one thread at a time may use a host. SeqFault works on the finished list alone.
 */
#include "sparkplug_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace sorvik::test {
namespace {

// Writes two hex digits per byte, so a payload holding a newline (0x0a, sent as 0a) cannot end the
// decoder's input line early.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// spBv1.0/{group}/{kind}/{node}[/{device}], or spBv1.0/STATE/{host}.
std::vector<std::string> Levels(const std::string& topic) {
    // Starts with one empty level so that back() is valid from the first character; a//b gives
    // three levels, the middle one empty.
    std::vector<std::string> out(1);
    for (char c : topic) {
        if (c == '/')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

std::optional<nlohmann::json> Find(const nlohmann::json& payload, const char* key,
                                   const nlohmann::json& value) {
    if (!payload.contains("metrics"))
        return std::nullopt;
    for (const nlohmann::json& m : payload["metrics"]) {
        if (m[key] == value)
            return m;
    }
    return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> CSparkplugMessage::Metric(const std::string& name) const {
    return Find(payload, "name", name);
}

std::optional<nlohmann::json> CSparkplugMessage::Alias(std::uint64_t alias) const {
    return Find(payload, "alias", alias);
}

CPayloadDecoder::CPayloadDecoder() {
    int toChild[2];
    int fromChild[2];
    // Not inherited by the programs the test starts later, which would hold the decoder open.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the decoder");
    m_pid = fork();
    if (m_pid == 0) {
        // Ends the decoder when the thread that started it ends, even if the destructor is never
        // reached.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The copies made by dup2 lack the close-on-exec flag, so stdin and stdout stay open in
        // python3 while the pipes' own descriptors close.
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[1]);
        close(fromChild[0]);
        execl("/usr/bin/python3", "python3", SORVIK_SPARKPLUG_DECODER, SORVIK_SPARKPLUG_PB2_DIR,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    // As long as the parent held this writing end, a decoder that died would not show as end of
    // file and Decode would block for good.
    close(fromChild[1]);
    m_in = fdopen(toChild[1], "w");
    m_out = fdopen(fromChild[0], "r");
}

CPayloadDecoder::~CPayloadDecoder() {
    if (m_in)
        fclose(m_in);  // the decoder ends at the end of its input
    if (m_out)
        fclose(m_out);
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

nlohmann::json CPayloadDecoder::Decode(const std::string& bytes) {
    fprintf(m_in, "%s\n", Hex(bytes).c_str());
    // stdio buffers the pipe: without the flush the decoder would wait for the line and Decode for
    // its answer.
    fflush(m_in);
    std::string line;
    for (int c = fgetc(m_out); c != EOF && c != '\n'; c = fgetc(m_out))
        line += static_cast<char>(c);
    return nlohmann::json::parse(line, nullptr, false);
}

CSparkplugHost::CSparkplugHost(const CMosquittoProcess& broker)
    : m_sub(broker, EBrokerMode::kPlain, "spBv1.0/#", "sparkplug-host") {}

CSparkplugMessage CSparkplugHost::Decoded(const std::vector<CReceived>& all, size_t index) {
    const auto known = m_decoded.find(index);
    if (known != m_decoded.end())
        return known->second;
    CSparkplugMessage m;
    m.index = index;
    m.topic = all[index].topic;
    const std::vector<std::string> levels = Levels(m.topic);
    // spBv1.0/STATE/scada has its kind at level 1, spBv1.0/plant/DDATA/gw/press at level 2 with
    // the device at level 4.
    m.kind = levels.size() > 2 ? levels[levels[1] == "STATE" ? 1 : 2] : "";
    m.device = levels.size() > 4 ? levels[4] : "";
    m.payload = m.kind == "STATE" ? nlohmann::json::parse(all[index].payload, nullptr, false)
                                  : m_decoder.Decode(all[index].payload);
    return m_decoded[index] = m;
}

std::optional<CSparkplugMessage> CSparkplugHost::WaitFor(
    const std::function<bool(const CSparkplugMessage&)>& test, std::chrono::milliseconds bound,
    size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // seen is kept across rounds, so a message is tested once per call. Those already there are
    // tested before the time is looked at, even with a bound of zero.
    for (size_t seen = from;;) {
        const std::vector<CReceived> all = m_sub.All();
        for (; seen < all.size(); ++seen) {
            const CSparkplugMessage m = Decoded(all, seen);
            if (test(m))
                return m;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_sub.WaitFor([](const CReceived&) { return true; }, left, seen))
            return std::nullopt;
    }
}

std::optional<CSparkplugMessage> CSparkplugHost::WaitForKind(const std::string& kind, size_t from) {
    return WaitFor([&](const CSparkplugMessage& m) { return m.kind == kind; },
                   std::chrono::seconds(20), from);
}

std::vector<CSparkplugMessage> CSparkplugHost::All() {
    const std::vector<CReceived> all = m_sub.All();
    std::vector<CSparkplugMessage> out;
    for (size_t i = 0; i < all.size(); ++i)
        out.push_back(Decoded(all, i));
    return out;
}

std::string SeqFault(const std::vector<CSparkplugMessage>& all) {
    std::optional<std::uint64_t> last;
    for (const CSparkplugMessage& m : all) {
        if (m.kind == "STATE" || m.kind == "NDEATH" || m.kind == "NCMD" || m.kind == "DCMD")
            continue;
        if (m.payload.contains("error"))
            return m.topic + " #" + std::to_string(m.index) + ": " + m.payload.dump();
        const nlohmann::json& seq = m.payload["seq"];
        if (!seq.is_number())
            return m.topic + " #" + std::to_string(m.index) + " has no seq";
        // Before the first message 255 stands in for last, which makes 0 the expected seq; the
        // second condition below still refuses a first message with seq 0 that is no NBIRTH. After
        // 255 the next is (255 + 1) % 256 = 0.
        const std::uint64_t expected = m.kind == "NBIRTH" ? 0 : (last.value_or(255) + 1) % 256;
        if (seq.get<std::uint64_t>() != expected || (!last && m.kind != "NBIRTH"))
            return m.topic + " #" + std::to_string(m.index) + " seq " + seq.dump() + ", expected " +
                   std::to_string(expected);
        last = seq.get<std::uint64_t>();
    }
    return {};
}

}  // namespace sorvik::test
