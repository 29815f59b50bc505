#include "recorder.h"

#include <nlohmann/json.hpp>

#include "common/rfc3339.h"

namespace controller {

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
    line["time"] = sorvik::common::Rfc3339Now();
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
