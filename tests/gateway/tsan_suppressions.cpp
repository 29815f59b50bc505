#include "tsan_suppressions.h"

#include <unistd.h>

#include <fstream>

namespace {

// Paho's objects (tokens, messages) are shared pointers whose counts also go down in Paho's own
// code, which ThreadSanitizer cannot see into: whoever frees one last, Paho or we, looks
// unordered with the other side's last use. And a token wakes its waiter after letting go of
// its lock, so a waiter that returns at once frees it while the wake is under way: Paho's own
// race, on its own memory.
const char* const kSuppressions =
    "deadlock:mqtt::async_client::set_callback\n"
    "race:mqtt::async_client::remove_token\n"
    "race:_Sp_counted_ptr_inplace<mqtt::\n"
    "race:shared_ptr<mqtt::\n";

}  // namespace

// ThreadSanitizer's runtime asks for it at start; without TSan nothing calls it.
extern "C" const char* __tsan_default_suppressions() {
    return kSuppressions;
}

namespace sorvik::test {

std::vector<std::string> TsanSuppressedEnvironment(const std::string& dir) {
    const std::string file = dir + "/tsan.supp";
    std::ofstream(file) << kSuppressions;
    const std::string key = "TSAN_OPTIONS=";
    std::string options = key + "suppressions=" + file;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.starts_with(key))
            options += ":" + text.substr(key.size());
        else
            environment.push_back(text);
    }
    environment.push_back(options);
    return environment;
}

}  // namespace sorvik::test
