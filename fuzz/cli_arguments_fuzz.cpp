// The CLI's command line as main parses it, without running the command: the words are the
// input split at zero bytes. Whatever parses must leave a command to run. The same bytes go to
// the CLI's own readings of numbers and of ATTR=VALUE, and to the escaping of what it prints.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "command_line.h"
#include "output.h"

namespace {

using namespace sorvik::cli;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::vector<std::string> Words(std::string_view bytes) {
    std::vector<std::string> words{"sorvik"};
    for (size_t start = 0; start <= bytes.size();) {
        const size_t end = std::min(bytes.find('\0', start), bytes.size());
        words.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

void ParseLine(const std::vector<std::string>& words) {
    CLI::App app;
    COptions options;
    Action action;
    AddCommands(app, options, action);
    if (!ParseCommandLine(app, words))
        Check(static_cast<bool>(action));
}

// A number that reads is its own decimal text, and reads back as itself.
void ReadNumber(std::string_view text) {
    DWORD number = 0;
    if (!ParseNumber(text, number))
        return;
    DWORD again = 0;
    Check(ParseNumber(std::to_string(number), again) && again == number);
    Check(!text.empty() && text.find_first_of("+- \t") == std::string_view::npos);
}

// Splitting loses nothing: NAME=VALUE gives the item back, and a name never holds "=".
void SplitItems(const std::vector<std::string>& items) {
    const sorvik::Attributes attributes = SplitAttributes(items);
    Check(attributes.size() == items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const sorvik::Attribute& attribute = attributes[i];
        Check(attribute.name.find('=') == std::string::npos);
        const bool assigned = items[i].find('=') != std::string::npos;
        Check((assigned ? attribute.name + "=" + attribute.value : attribute.name) == items[i]);
    }
}

// What goes to a terminal holds no control character, and printable text stays as it was.
void ShowText(std::string_view text) {
    const std::string shown = Printable(text);
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        Check(c >= 0x20 && c != 0x7F);
        Check(!(c == 0xC2 && i + 1 < shown.size() && uint8_t(shown[i + 1]) >= 0x80 &&
                uint8_t(shown[i + 1]) <= 0x9F));
    }
    Check(shown.size() >= text.size());
    if (shown.size() == text.size())
        Check(shown == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> words = Words(bytes);
    ParseLine(words);
    ReadNumber(bytes);
    SplitItems({words.begin() + 1, words.end()});
    ShowText(bytes);
    return 0;
}
