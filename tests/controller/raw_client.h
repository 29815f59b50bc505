// Many requests at once over plain sockets, to any loopback address: what the one-request client
// of the support library does not offer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/raw_http.h"

namespace sorvik::test {

// A socket to `host`:`port` (IPv4) that carries `request`, or -1.
inline int OpenAndSend(uint16_t port, const std::string& request, const char* host = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// Reads every socket to its end within `bound`; returns the decoded answers.
inline std::vector<std::string> ReadAll(std::vector<int>& fds, std::chrono::seconds bound) {
    std::vector<std::string> bytes(fds.size());
    std::vector<pollfd> waiting;
    for (int fd : fds) {
        waiting.push_back({fd, POLLIN, 0});
    }
    size_t open = fds.size();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(waiting.data(), waiting.size(), 100) <= 0) {
            continue;
        }
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].fd < 0 || waiting[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = recv(waiting[i].fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                bytes[i].append(buffer, static_cast<size_t>(n));
            } else {
                waiting[i].fd = -1;
                --open;
            }
        }
    }
    std::vector<std::string> answers;
    for (const std::string& b : bytes) {
        const size_t body = b.find("\r\n\r\n");
        answers.push_back(body == std::string::npos ? "" : FromUtf16Le(b.substr(body + 4)));
    }
    return answers;
}

}  // namespace sorvik::test
