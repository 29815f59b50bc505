// Bounded waits by polling, and this process's threads and descriptors, for the suites and the
// benchmarks (header only: the benchmarks build no test support library of gtest's).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace sorvik::test {

// Checks test every step until it holds, for at most bound.
template <class Test>
bool WaitUntil(Test test, std::chrono::milliseconds bound = std::chrono::seconds(20),
               std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!test()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Threads of this process right now.
inline size_t ThreadCount() {
    namespace fs = std::filesystem;
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// Descriptors this process has open right now, the one that lists them left out.
inline size_t DescriptorCount() {
    namespace fs = std::filesystem;
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {})) - 1;
}

// The threads before a test starts its own: a first thread is started and joined ahead, since
// a sanitizer's runtime adds a thread of its own with the first one.
inline size_t ThreadBaseline() {
    std::thread([] {}).join();
    return ThreadCount();
}

// Waits until the process has no more than count threads, for at most bound.
inline bool WaitForThreadCount(size_t count,
                               std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return WaitUntil([count] { return ThreadCount() <= count; }, bound);
}

}  // namespace sorvik::test
