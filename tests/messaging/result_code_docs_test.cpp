// docs/cli.md's table of result codes and the type library's EFP_ERROR are written by hand; these
// tests hold both to the header's list, row by row.
#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened reads as empty text, so each caller has to check for that itself.
std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The code must be one that has a name, since a null name cannot be appended to a string.
std::string Row(int code) {
    return std::to_string(code) + " " + EfpErrorName(code);
}

// What is wrong with a markdown text's "## Result codes" table: one line per fault, none when
// every code has exactly one row with its number, name and text.
std::vector<std::string> ReadmeTableFaults(const std::string& markdown) {
    std::vector<std::string> faults;
    // The newline in front ties the match to the start of a line; the substring below skips it, so
    // the heading is the first line read.
    const size_t section = markdown.find("\n## Result codes\n");
    if (section == std::string::npos)
        return {"no section \"## Result codes\""};
    // Captures number, name and text. The table's head and rule lines do not match and are passed
    // over; a code's row in a broken shape is passed over too, and then turns up below as 0 rows.
    const std::regex row(R"(^\| (\d+) \| `(\w+)` \| (.*) \|$)");
    std::map<int, int> seen;
    std::istringstream lines(markdown.substr(section + 1));
    std::string line;
    std::getline(lines, line);  // the heading
    // Stops at the next second-level heading or at the end of the text. A third-level heading does
    // not stop it, as its third character is no space.
    while (std::getline(lines, line) && line.rfind("## ", 0) != 0) {
        std::smatch match;
        if (!std::regex_match(line, match, row))
            continue;
        const int code = std::stoi(match[1]);
        const char* name = EfpErrorName(code);
        if (name == nullptr) {
            faults.push_back("row for the unknown code " + match[1].str());
            continue;
        }
        // Counts the row by its number before name and text are compared, so a misnamed row is one
        // fault and not a missing row as well.
        ++seen[code];
        if (match[2] != name)
            faults.push_back(Row(code) + ": the doc names it " + match[2].str());
        if (match[3] != EfpErrorText(code))
            faults.push_back(Row(code) + ": the doc says \"" + match[3].str() + "\"");
    }
    for (int code = 0; code < kEfpCodeCount; ++code) {
        // A code that was never met is created here with a count of 0.
        if (seen[code] != 1)
            faults.push_back(Row(code) + ": " + std::to_string(seen[code]) + " rows");
    }
    return faults;
}

// Joins the faults so that one comparison shows all of them when it fails.
std::string Lines(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& fault : faults)
        text += fault + "\n";
    return text;
}

// A correct table for codes 0 to codes - 1. The row 99 after the next heading has the shape of a
// real one, so a check that ran past its section would report an unknown code.
std::string TableOf(int codes) {
    std::string markdown =
        "# Sorvik\n\n## Result codes\n\n| code | name | meaning |\n|---|---|---|\n";
    for (int code = 0; code < codes; ++code)
        markdown += "| " + std::to_string(code) + " | `" + EfpErrorName(code) + "` | " +
                    EfpErrorText(code) + " |\n";
    return markdown + "\n## Next\n\n| 99 | `EFP_X` | not in the section |\n";
}

// Changes the first occurrence only. If the text to replace is gone, the marker returned has no
// result code section, so a case that expects a row fault fails instead of testing an unaltered
// table.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? "(no " + from + ")" : text.replace(at, from.size(), to);
}

TEST(ResultCodeDocs, ReadmeTableIsTheHeadersTable) {
    const std::string doc = ReadFile(SORVIK_RESULT_CODES_DOC);
    ASSERT_FALSE(doc.empty()) << SORVIK_RESULT_CODES_DOC;
    EXPECT_EQ(Lines(ReadmeTableFaults(doc)), "");
}

// The check itself, on tables with one fault each.
TEST(ResultCodeDocs, ReadmeCheckFindsEachFault) {
    const std::string good = TableOf(kEfpCodeCount);
    // Has to equal the row that TableOf writes, newline included, so that doubling it gives two
    // whole rows.
    const std::string sevenRow =
        std::string("| 7 | `EFP_CONNECTION_FAILURE` | ") + EfpErrorText(7) + " |\n";
    // The first number past the list, 19 with codes 0 to 18.
    const std::string unknown = "| " + std::to_string(kEfpCodeCount) + " | `EFP_MORE` | more |";
    const struct {
        const char* name;
        std::string markdown;
        std::string faults;
    } cases[] = {
        {"all rows", good, ""},
        {"no section", Replaced(good, "## Result codes", "## Codes"),
         "no section \"## Result codes\"\n"},
        {"last row missing", TableOf(kEfpCodeCount - 1), Row(kEfpCodeCount - 1) + ": 0 rows\n"},
        {"row twice", Replaced(good, sevenRow, sevenRow + sevenRow),
         "7 EFP_CONNECTION_FAILURE: 2 rows\n"},
        {"other name", Replaced(good, "`EFP_NO_MEMORY`", "`EFP_OUT_OF_MEMORY`"),
         "3 EFP_NO_MEMORY: the doc names it EFP_OUT_OF_MEMORY\n"},
        {"other text", Replaced(good, "refused the Browse", "refused Browse"),
         "9 EFP_BROWSE_FAILED: the doc says \"the controller refused Browse\"\n"},
        {"unknown code", Replaced(good, "\n\n## Next", "\n" + unknown + "\n\n## Next"),
         "row for the unknown code " + std::to_string(kEfpCodeCount) + "\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Lines(ReadmeTableFaults(row.markdown)), row.faults);
    }
}

// The type library publishes EFP_BASE + N under each name.
TEST(ResultCodeDocs, TypeLibraryEnumIsTheHeadersEnum) {
    const std::string idl = ReadFile(SORVIK_IDL_PATH);
    const size_t begin = idl.find("typedef enum EFP_ERROR {");
    const size_t end = idl.find("} EFP_ERROR;", begin);
    // Covers both searches: if the opening is not found, the search for the end starts at npos and
    // finds nothing either.
    ASSERT_NE(end, std::string::npos) << SORVIK_IDL_PATH;
    const std::string body = idl.substr(begin, end - begin);
    // An entry needs a hexadecimal value and a comma after it; base 16 below accepts the 0x
    // prefix.
    const std::regex entry(R"((\w+) = (0x[0-9A-Fa-f]+),)");
    std::map<std::string, unsigned long> published;
    for (std::sregex_iterator it(body.begin(), body.end(), entry), last; it != last; ++it)
        published[(*it)[1]] = std::stoul((*it)[2], nullptr, 16);
    EXPECT_EQ(published["EFP_BASE"], EFP_BASE);
    for (int code = 0; code < kEfpCodeCount; ++code) {
        SCOPED_TRACE(Row(code));
        // A name the library lacks reads as 0 and fails here. The lookup also adds it to the map,
        // so the size check below speaks only of surplus names.
        EXPECT_EQ(published[EfpErrorName(code)], EFP_BASE + static_cast<unsigned>(code));
    }
    // The one extra is EFP_BASE: 19 codes make 20 names.
    EXPECT_EQ(published.size(), static_cast<size_t>(kEfpCodeCount) + 1) << "names beyond the codes";
}

}  // namespace
