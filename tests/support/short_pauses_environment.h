// The environment of a program that a test runs and that loads the component: the test's own,
// with the library that gives the module the tests' short pauses preloaded first.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace sorvik::test {

inline std::vector<std::string> ShortPausesEnvironment() {
    const std::string preload = "LD_PRELOAD=";
    std::string preloads = preload + SORVIK_SHORT_PAUSES_PATH;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind(preload, 0) == 0) {
            preloads += ":" + text.substr(preload.size());
        } else {
            environment.push_back(text);
        }
    }
    environment.push_back(preloads);
    return environment;
}

// Pointers into texts, null-terminated, as execv and execve take arguments and environments.
inline std::vector<char*> ExecPointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace sorvik::test
