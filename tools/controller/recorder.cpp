#include "recorder.h"

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

namespace controller {
namespace {

std::string UtcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
    return text;
}

}  // namespace

CRecorder::~CRecorder() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

bool CRecorder::Open(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    m_file = std::fopen(path.c_str(), "a");
    return m_file != nullptr;
}

void CRecorder::Write(const CRecordEntry& entry) {
    if (m_file == nullptr) {
        return;
    }
    nlohmann::ordered_json line;
    line["time"] = UtcNow();
    line["kind"] = entry.kind;
    line["peer"] = entry.peer;
    if (entry.kind == "http") {
        line["httpMethod"] = entry.httpMethod;
        line["target"] = entry.target;
        line["version"] = entry.version;
        nlohmann::ordered_json headers = nlohmann::ordered_json::object();
        for (const auto& [key, value] : entry.headers) {
            headers[key] = value;
        }
        line["headers"] = headers;
    }
    line["method"] = entry.method;
    line["body"] = entry.body;
    // Invalid UTF-8 cannot come from our own decoder, but a replacement keeps the line valid.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::lock_guard lock(m_mutex);
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::fflush(m_file);
}

}  // namespace controller
