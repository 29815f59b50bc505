// --record FILE: one JSON line per request received, flushed at once, so that a test can assert
// exactly what the component sent even when the simulator is killed.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace controller {

struct CRecordEntry {
    std::string kind;  // "http" or "discovery"
    std::string peer;  // ADDR:PORT
    std::string httpMethod;
    std::string target;   // as on the request line, "?" included
    std::string version;  // "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string method;  // the Method of the message, "" when there is none
    std::string body;    // decoded from UTF-16LE
};

class CRecorder {
  public:
    CRecorder() = default;
    ~CRecorder();
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    // Returns false when the file cannot be opened; an empty path records nothing.
    bool Open(const std::string& path);
    void Write(const CRecordEntry& entry);

  private:
    std::mutex m_mutex;
    std::FILE* m_file = nullptr;
};

}  // namespace controller
