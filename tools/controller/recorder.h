// --record FILE: one JSON line per request received, flushed at once, so that a test can assert
// exactly what the component sent even when the simulator is killed.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace controller {

struct RecordEntry {
    std::string kind;  // "http" or "discovery"
    std::string peer;  // ADDR:PORT
    std::string http_method;
    std::string target;   // as on the request line, "?" included
    std::string version;  // "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string method;  // the Method of the message, "" when there is none
    std::string body;    // decoded from UTF-16LE
};

class Recorder {
  public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Returns false when the file cannot be opened; an empty path records nothing.
    bool Open(const std::string& path);
    void Write(const RecordEntry& entry);

  private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace controller
