// What ThreadSanitizer lets pass in this suite's process and in the gateway programs it starts:
// only faults inside Paho. Its C and C++ layers take their locks the other way round in
// set_callback, once, before any connection exists, so that cannot deadlock; and it frees its
// tokens after counting down in code that ThreadSanitizer does not see (see the .cpp).
#pragma once

#include <string>
#include <vector>

namespace sorvik::test {

// This process's environment, with TSAN_OPTIONS naming a file in dir with the same
// suppressions as this process's own.
std::vector<std::string> TsanSuppressedEnvironment(const std::string& dir);

}  // namespace sorvik::test
