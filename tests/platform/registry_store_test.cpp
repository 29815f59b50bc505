// The POSIX settings store through its registry calls: text format, path rule, keys and values,
// and what several processes and a crash may do to the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "store_key.h"
#include "support/temp_store.h"

namespace {

using sorvik::test::Bytes;
using sorvik::test::CKey;
using sorvik::test::CTempStore;
using sorvik::test::Dword;
using sorvik::test::kKey;
using sorvik::test::kKeySection;
using sorvik::test::RegText;
using sorvik::test::Sz;
using sorvik::test::Units;

// Checks a settings store kept in a text file by calling the registry functions and then comparing
// both the values they return and the file's exact text. A typical test puts text into a temporary
// store or starts with none, changes it through a key, and opens the key again to see what the
// file really holds. Tables of rows cover the text format, while later tests cover path lookup,
// key and value removal, concurrent and killed writers, and batches. The store's path comes from
// environment variables, so that state is shared by the whole process and has to be put back after
// a test changes it.
struct CValueCase {
    const char* row;
    // An empty name stands for the key's default value, which the file writes as @ instead of a
    // quoted name.
    const OLECHAR* name;
    DWORD type;
    Bytes data;
    const char* line;  // how the value is written in the file
};

// The rows show when the readable form gives way to raw bytes. A string is quoted if it ends in
// its terminator and has no line break; "a\nb" becomes the UTF-16 bytes 61,00,0a,00,62,00,00,00
// instead. A dword needs its four bytes: 0x7F00 becomes dword:00007f00, but two bytes become
// hex(4):01,02.
const std::vector<CValueCase>& ValueCases() {
    static const std::vector<CValueCase> cases = {
        {"plain string", u"Protocol", REG_SZ, Sz(u"http"), "\"Protocol\"=\"http\""},
        {"escapes", u"Pa\"th", REG_SZ, Sz(u"C:\\x \"y\""), "\"Pa\\\"th\"=\"C:\\\\x \\\"y\\\"\""},
        {"default value", u"", REG_SZ, Sz(u"v"), "@=\"v\""},
        {"non-ASCII", u"Name", REG_SZ, Sz(u"\u00e9\u4e2d\U0001F600"),
         "\"Name\"=\"\u00e9\u4e2d\U0001F600\""},
        {"line break in a string", u"Multi", REG_SZ, Sz(u"a\nb"),
         "\"Multi\"=hex(1):61,00,0a,00,62,00,00,00"},
        {"string without terminator", u"Bare", REG_SZ, Units(u"ab"), "\"Bare\"=hex(1):61,00,62,00"},
        {"dword", u"Port_New", REG_DWORD, Dword(0x7F00), "\"Port_New\"=dword:00007f00"},
        {"short dword", u"Odd", REG_DWORD, Bytes{1, 2}, "\"Odd\"=hex(4):01,02"},
        {"binary", u"Bin", REG_BINARY, Bytes{0x00, 0xff, 0x10}, "\"Bin\"=hex:00,ff,10"},
        {"empty binary", u"None", REG_BINARY, Bytes{}, "\"None\"=hex:"},
        {"qword", u"Q", REG_QWORD, Bytes{1, 0, 0, 0, 0, 0, 0, 0},
         "\"Q\"=hex(b):01,00,00,00,00,00,00,00"},
    };
    return cases;
}

TEST(RegistryStoreFormat, EachValueIsWrittenAsTheRegistryEditorWritesIt) {
    for (const CValueCase& c : ValueCases()) {
        // A new store for each row lets the whole file be compared, with no values left from the
        // row before.
        CTempStore store;
        {
            CKey key;
            ASSERT_EQ(key.status, ERROR_SUCCESS) << c.row;
            ASSERT_EQ(key.Set(c.name, c.type, c.data), ERROR_SUCCESS) << c.row;
        }
        // The file ends a section with a blank line that RegText does not add, hence the extra
        // line break here and in the tests below.
        EXPECT_EQ(store.Read(), RegText(kKeySection, {c.line}) + "\n") << c.row;
        // Opened without creating, so a key that never reached the file shows up as a failure and
        // is not quietly made anew.
        CKey again(kKey, false);
        EXPECT_EQ(again.Get(c.name), std::make_pair(c.type, c.data)) << c.row;
    }
}

TEST(RegistryStoreFormat, LongBinaryWrapsAndReadsBack) {
    CTempStore store;
    Bytes data(60);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i);
    // The temporary CKey ends with the statement, so the read at the end of the test goes through
    // a second open and cannot lean on this one.
    ASSERT_EQ(CKey().Set(u"Long", REG_BINARY, data), ERROR_SUCCESS);
    // Each byte equals its index, so the text itself shows where the line breaks: after 0x18, the
    // 25th byte, with a comma and a backslash, and the next line indented by two spaces.
    EXPECT_NE(store.Read().find(",18,\\\n  19,"), std::string::npos) << store.Read();
    EXPECT_EQ(CKey().Get(u"Long"), std::make_pair(DWORD{REG_BINARY}, data));
}

// The two lines differ where the store has a plainer form for the same type and bytes:
// hex(4):01,00,00,00 comes back as dword:00000001, and hex(3) loses its number.
struct CTypeCase {
    const char* row;
    const char* read;     // the value's line as another editor left it
    const char* written;  // the line after a write of another value
    DWORD type;
    Bytes data;
};

// A write rewrites the whole file: every value another editor left comes back with its type.
TEST(RegistryStoreFormat, AWriteKeepsEveryTypeItRead) {
    // The number in parentheses is the type in hexadecimal, up to the full 32 bits, so hex(10) is
    // type 16. It is written back in lower case without leading zeros: hex(0000007F):AB becomes
    // hex(7f):ab. Types without a form of their own keep their bytes as they stand; the big-endian
    // dword is not swapped.
    const std::vector<CTypeCase> cases = {
        {"none", "\"T\"=hex(0):01", "\"T\"=hex(0):01", REG_NONE, {1}},
        {"string that is no text", "\"T\"=hex(1):61", "\"T\"=hex(1):61", REG_SZ, {0x61}},
        {"string as text", "\"T\"=hex(1):61,00,00,00", "\"T\"=\"a\"", REG_SZ, Sz(u"a")},
        {"expandable string", "\"T\"=hex(2):25,00,00,00", "\"T\"=hex(2):25,00,00,00", REG_EXPAND_SZ,
         Sz(u"%")},
        {"binary by number", "\"T\"=hex(3):ff", "\"T\"=hex:ff", REG_BINARY, {0xff}},
        {"dword by number", "\"T\"=hex(4):01,00,00,00", "\"T\"=dword:00000001", REG_DWORD,
         Dword(1)},
        {"big-endian dword",
         "\"T\"=hex(5):00,00,00,01",
         "\"T\"=hex(5):00,00,00,01",
         5,
         {0, 0, 0, 1}},
        {"link", "\"T\"=hex(6):61,00", "\"T\"=hex(6):61,00", 6, {0x61, 0}},
        {"multi-string",
         "\"T\"=hex(7):61,00,00,00,00,00",
         "\"T\"=hex(7):61,00,00,00,00,00",
         REG_MULTI_SZ,
         {0x61, 0, 0, 0, 0, 0}},
        {"resource list", "\"T\"=hex(8):", "\"T\"=hex(8):", 8, {}},
        {"last one-digit type", "\"T\"=hex(f):02", "\"T\"=hex(f):02", 0xf, {2}},
        {"first two-digit type", "\"T\"=hex(10):03", "\"T\"=hex(10):03", 0x10, {3}},
        {"two digits", "\"T\"=hex(74):04", "\"T\"=hex(74):04", 0x74, {4}},
        {"six digits", "\"T\"=hex(100007):05", "\"T\"=hex(100007):05", 0x100007, {5}},
        {"largest type", "\"T\"=hex(ffffffff):06", "\"T\"=hex(ffffffff):06", 0xffffffff, {6}},
        {"upper case, leading zeros", "\"T\"=hex(0000007F):AB", "\"T\"=hex(7f):ab", 0x7f, {0xab}},
    };
    for (const CTypeCase& c : cases) {
        CTempStore store(RegText(kKeySection, {c.read}));
        // Setting an unrelated value forces the rewrite, so any change to "T" comes from reading
        // and writing it and not from setting it.
        ASSERT_EQ(CKey().Set(u"Touch", REG_DWORD, Dword(1)), ERROR_SUCCESS) << c.row;
        // A new value goes after those already in the section, so "Touch" follows "T".
        const std::string written = RegText(kKeySection, {c.written, "\"Touch\"=dword:00000001"});
        EXPECT_EQ(store.Read(), written + "\n") << c.row;
        EXPECT_EQ(CKey(kKey, false).Get(u"T"), std::make_pair(c.type, c.data)) << c.row;
        // What was written reads back as it was, and is written again unchanged.
        ASSERT_EQ(CKey().Set(u"Touch", REG_DWORD, Dword(1)), ERROR_SUCCESS) << c.row;
        // Setting "Touch" again replaces it where it stands. The text must not gain a second line,
        // and a form chosen by the first write must be stable under the next.
        EXPECT_EQ(store.Read(), written + "\n") << c.row;
    }
}

// A row has one of three outcomes. A nonzero badLine means the file is refused at that line, a set
// protocol means it parses and holds that string, and neither means it parses but has no such key.
struct CTextCase {
    const char* row;
    std::string text;
    std::optional<Bytes> protocol;  // the string read as "Protocol", if the file parses
    // Lines count from 1, which leaves 0 free to mean that the file parses.
    DWORD badLine;
};

// Puts the byte order mark FF FE first and then each unit with its low byte first, so U+00E9
// becomes E9 00. Units are not checked for pairing, which lets the rows below build files with a
// lone surrogate.
std::string Utf16File(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

TEST(RegistryStoreFormat, ReadsWhatEditorsAndPeopleWrite) {
    // Has no line break of its own, so that rows can follow it with either kind.
    const std::string section = std::string("[") + kKeySection + "]";
    const std::vector<CTextCase> cases = {
        {"UTF-8 with BOM and CRLF",
         "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n" + section +
             "\r\n\"Protocol\"=\"ftp\"\r\n",
         Sz(u"ftp"), 0},
        {"UTF-16LE with BOM",
         Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\"
                   u"Orvane\\Merivox\\General\\Defaults]\r\n\"Protocol\"=\"\u00e9\"\r\n"),
         Sz(u"\u00e9"), 0},
        {"comments, spaces, other case",
         "; settings\nWindows Registry Editor Version 5.00\n[hkey_current_user\\software\\"
         "orvane\\merivox\\general\\DEFAULTS]  \n  \"PROTOCOL\" = \"x\"\n",
         Sz(u"x"), 0},
        {"hex continued over lines",
         RegText(kKeySection, {"\"Protocol\"=hex(1):61,00,\\", "  62,00,00,00"}), Sz(u"ab"), 0},
        {"a key in two sections",
         RegText(kKeySection, {"\"A\"=dword:1"}) + section + "\n\"Protocol\"=\"y\"\n", Sz(u"y"), 0},
        {"later value wins", RegText(kKeySection, {"\"Protocol\"=\"a\"", "\"protocol\"=\"b\""}),
         Sz(u"b"), 0},
        {"empty file", "", std::nullopt, 0},
        {"no header", section + "\n\"Protocol\"=\"x\"\n", std::nullopt, 1},
        {"REGEDIT4 header", "REGEDIT4\n" + section + "\n", std::nullopt, 1},
        {"value outside a key", "Windows Registry Editor Version 5.00\n\"A\"=\"b\"\n", std::nullopt,
         2},
        {"unknown root", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n",
         std::nullopt, 2},
        {"deletion directive", RegText(kKeySection, {"\"Protocol\"=-"}), std::nullopt, 4},
        {"unclosed string", RegText(kKeySection, {"\"Protocol\"=\"http"}), std::nullopt, 4},
        {"bad dword", RegText(kKeySection, {"\"A\"=dword:123456789"}), std::nullopt, 4},
        {"bad hex", RegText(kKeySection, {"\"A\"=hex:1g"}), std::nullopt, 4},
        {"invalid UTF-8", RegText(kKeySection, {"\"A\"=\"\xC0\xAF\""}), std::nullopt, 4},
        {"odd UTF-16 length", Utf16File(u"Windows") + "x", std::nullopt, 1},
        // A write could not keep it: "a\xD800" and "a\xDC00" would both become "a\xFFFD".
        {"lone surrogate in UTF-16",
         Utf16File(u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"A" +
                   std::u16string(1, char16_t(0xD800)) + u"\"=dword:1\r\n"),
         std::nullopt, 3},
        {"surrogate pair cut short at the end",
         Utf16File(u"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n;" +
                   std::u16string(1, char16_t(0xDBFF))),
         std::nullopt, 3},
    };
    for (const CTextCase& c : cases) {
        CTempStore store(c.text);
        DWORD badLine = 0;
        // With no path buffer the call only checks the file and reports the line.
        const LSTATUS check = SorvikRegistryCheck(nullptr, 0, &badLine);
        // Must not create the key: for the empty file a creating open would succeed and hide that
        // the key is absent.
        CKey key(kKey, false);
        if (c.badLine != 0) {
            // The check and the open have to agree, since a program may call either one first.
            EXPECT_EQ(check, ERROR_BADDB) << c.row;
            EXPECT_EQ(badLine, c.badLine) << c.row;
            EXPECT_EQ(key.status, ERROR_BADDB) << c.row;
        } else if (c.protocol) {
            EXPECT_EQ(check, ERROR_SUCCESS) << c.row;
            EXPECT_EQ(key.Get(u"Protocol"), std::make_pair(DWORD{REG_SZ}, *c.protocol)) << c.row;
        } else {
            // An empty file is a valid store without keys, so the check succeeds and only the open
            // reports something missing.
            EXPECT_EQ(check, ERROR_SUCCESS) << c.row;
            EXPECT_EQ(key.status, ERROR_FILE_NOT_FOUND) << c.row;
        }
    }
}

// Sets or unsets environment variables for a scope.
class CScopedEnv {
  public:
    // Saves the present value before changing it. The text is copied into a string because the
    // pointer from getenv may no longer be good after setenv. A null value unsets the variable.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Goes backwards so that a name set twice ends with its first value: "1" changed to "2" and
    // then "3" saves "1" and "2", and putting back "2" and then "1" leaves "1".
    ~CScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1)
                       : ::unsetenv(it->first.c_str());
        }
    }

  private:
    // An empty optional means the variable was unset, which differs from being set to an empty
    // string.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(RegistryStorePath, FollowsTheVariables) {
    struct CCase {
        // In the rows, null leaves a variable unset and "" sets it to nothing. The row with both
        // "" shows that an empty store variable is passed over just like an empty XDG one.
        const char* row;
        const char* store;
        const char* xdg;
        const char* home;
        const char* path;
    };
    const CCase cases[] = {
        {"store variable first", "/s/r.reg", "/x", "/h", "/s/r.reg"},
        {"XDG config home", nullptr, "/x", "/h", "/x/sorvik/registry.reg"},
        {"empty XDG counts as unset", "", "", "/h", "/h/.config/sorvik/registry.reg"},
        {"home", nullptr, nullptr, "/h", "/h/.config/sorvik/registry.reg"},
        {"nothing", nullptr, nullptr, nullptr, ""},
    };
    for (const CCase& c : cases) {
        // Lives for one row, so the variables are back as they were before the next row saves
        // them.
        CScopedEnv env;
        env.Set("SORVIK_REGISTRY", c.store);
        env.Set("XDG_CONFIG_HOME", c.xdg);
        env.Set("HOME", c.home);
        // The starting text shows whether the call writes the buffer at all: with no variable set
        // it must store an empty string, not leave the buffer alone.
        char path[256] = "unchanged";
        SorvikRegistryCheck(path, sizeof path, nullptr);
        EXPECT_STREQ(path, c.path) << c.row;
    }
}

TEST(RegistryStorePath, CreatesTheFolderOnFirstWrite) {
    CTempStore store;
    // Declared after the store and so destroyed before it, which puts the variable back while the
    // store still exists.
    CScopedEnv env;
    const std::string nested = store.Path() + ".d/a/b/registry.reg";
    env.Set("SORVIK_REGISTRY", nested.c_str());
    // Creating a key is already a write, so this open alone has to make the missing folders a and
    // b and the file.
    EXPECT_EQ(CKey().status, ERROR_SUCCESS);
    char path[512];
    EXPECT_EQ(SorvikRegistryCheck(path, sizeof path, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(path, nested);
    // These folders stand beside the store's own file, so the test removes them itself.
    std::filesystem::remove_all(store.Path() + ".d");
}

TEST(RegistryStoreKeys, CreateTellsNewFromExisting) {
    CTempStore store;
    // Has to come first: it also shows that a failed open does not leave a key behind, because the
    // next line still finds it new.
    EXPECT_EQ(CKey(kKey, false).status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CKey().disposition, DWORD{REG_CREATED_NEW_KEY});
    EXPECT_EQ(CKey().disposition, DWORD{REG_OPENED_EXISTING_KEY});
    // The file has a section for the deepest key alone, as the next check shows, yet its parents
    // can be opened.
    EXPECT_EQ(CKey(u"SOFTWARE\\Orvane", false).status, ERROR_SUCCESS) << "parents exist";
    EXPECT_EQ(store.Read(), RegText(kKeySection, {}) + "\n");
}

TEST(RegistryStoreKeys, QueryReportsSizesAsTheRegistryDoes) {
    CTempStore store;
    CKey key;
    ASSERT_EQ(key.Set(u"Protocol", REG_SZ, Sz(u"http")), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // Without a data buffer the call gives type and size only. The name is asked for in another
    // case on purpose.
    EXPECT_EQ(RegQueryValueExW(key.handle, u"protocol", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD{REG_SZ});
    // "http" and its terminator are 5 units of 2 bytes, which makes 10.
    EXPECT_EQ(size, 10u);
    BYTE small[4];
    // The size goes in as the room available, 4 bytes, and comes back as the room needed, 10,
    // together with ERROR_MORE_DATA.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key.handle, u"Protocol", nullptr, nullptr, small, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(RegQueryValueExW(key.handle, u"Missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
}

TEST(RegistryStoreKeys, DeleteValueAndTree) {
    CTempStore store;
    {
        CKey key;
        key.Set(u"A", REG_DWORD, Dword(1));
        key.Set(u"B", REG_DWORD, Dword(2));
        CKey child(u"SOFTWARE\\Orvane\\Merivox\\General\\Defaults\\Child");
        child.Set(u"C", REG_DWORD, Dword(3));
        EXPECT_EQ(RegDeleteValueW(key.handle, u"A"), ERROR_SUCCESS);
        // The second removal must say that nothing was there, which also proves the first one took
        // effect.
        EXPECT_EQ(RegDeleteValueW(key.handle, u"A"), ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(key.Get(u"A"));
        EXPECT_TRUE(key.Get(u"B"));
    }
    // Removes from a parent that has no section of its own, taking the key and its child with it.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"SOFTWARE\\Orvane"), ERROR_SUCCESS);
    EXPECT_EQ(CKey(kKey, false).status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"SOFTWARE\\Orvane"), ERROR_FILE_NOT_FOUND);
}

// A tree is the key and what lies below its path and a backslash, in any case; keys whose
// names only start alike stay, whether they sort before or after the tree. Everything that
// stays keeps its place in the file, and a removed value leaves the others findable.
TEST(RegistryStoreKeys, RemovingATreeOrAValueLeavesTheRestInItsOrder) {
    // The neighbours of S\A\B are chosen by their character codes: a space, B and [ come before
    // the backslash, and _ comes after it. A removal that took a sorted range or compared bare
    // prefixes would take one of them along.
    const std::string sections =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\S\\A B]\n\n"
        "[HKEY_CURRENT_USER\\S\\A\\B]\n\"V\"=dword:00000001\n\n"
        "[HKEY_CURRENT_USER\\S\\A[]\n\n"
        "[HKEY_CURRENT_USER\\s\\a\\b\\deep]\n\n"
        "[HKEY_CURRENT_USER\\S\\AB]\n\n"
        "[HKEY_CURRENT_USER\\S\\A_]\n\n"
        "[HKEY_CURRENT_USER\\S\\A]\n\"One\"=dword:00000001\n\"Two\"=dword:00000002\n"
        "\"Three\"=dword:00000003\n\n";
    CTempStore store(sections);
    // Takes S\A\B and s\a\b\deep, although the call spells the path in yet another case.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"s\\a\\B"), ERROR_SUCCESS);
    {
        CKey key(u"S\\A", false);
        // Removes the middle one of three values, so "Three" moves up; the next line checks that a
        // lookup by name still finds it.
        EXPECT_EQ(RegDeleteValueW(key.handle, u"two"), ERROR_SUCCESS);
        EXPECT_EQ(key.Get(u"THREE"), std::make_pair(DWORD{REG_DWORD}, Dword(3)));
        EXPECT_EQ(key.Set(u"Four", REG_DWORD, Dword(4)), ERROR_SUCCESS);
    }
    // "Four" goes to the end of its section and does not fill the place "Two" left. Section names
    // keep the case they had in the file.
    EXPECT_EQ(store.Read(),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\S\\A B]\n\n"
              "[HKEY_CURRENT_USER\\S\\A[]\n\n"
              "[HKEY_CURRENT_USER\\S\\AB]\n\n"
              "[HKEY_CURRENT_USER\\S\\A_]\n\n"
              "[HKEY_CURRENT_USER\\S\\A]\n\"One\"=dword:00000001\n"
              "\"Three\"=dword:00000003\n\"Four\"=dword:00000004\n\n");
    EXPECT_EQ(CKey(u"S\\A\\B", false).status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CKey(u"s\\ab", false).status, ERROR_SUCCESS);
}

TEST(RegistryStoreKeys, AnOpenSeesTheFileAsItIsThen) {
    CTempStore store(RegText(kKeySection, {"\"Protocol\"=\"a\""}));
    CKey before(kKey, false);
    store.Write(RegText(kKeySection, {"\"Protocol\"=\"b\""}));
    // An open key answers from what it read when it was opened, so the new text does not reach it.
    EXPECT_EQ(before.Get(u"Protocol")->second, Sz(u"a"));
    EXPECT_EQ(CKey(kKey, false).Get(u"Protocol")->second, Sz(u"b"));
}

TEST(RegistryStoreSafety, AnUnparsableFileIsNeverOverwritten) {
    const std::string broken = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X\n";
    CTempStore store(broken);
    CKey key;
    EXPECT_EQ(key.status, ERROR_BADDB);
    // The open above failed, so the write goes straight to the predefined root, which needs no
    // open. Creating, setting and removing each have to refuse, or one of them would replace text
    // the store could not read.
    EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"A", 0, REG_DWORD, Dword(1).data(), 4),
              ERROR_BADDB);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"X"), ERROR_BADDB);
    EXPECT_EQ(store.Read(), broken);
}

// Runs body in a child process and returns its exit status.
template <class F>
pid_t Spawn(F body) {
    const pid_t pid = ::fork();
    // The child leaves by _exit, so it does not return into the test runner or run destructors for
    // its copies of the parent's objects, such as the temporary store.
    if (pid == 0)
        _exit(body());
    // The parent gets the child's process id, to be passed to ExitCode or kill.
    return pid;
}

// Waits until the child has ended and collects it. A child ended by a signal gives -1, which no
// normal exit can give.
int ExitCode(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RegistryStoreSafety, EightProcessesWritingAtOnceLoseNothing) {
    CTempStore store;
    constexpr int kProcesses = 8;
    constexpr int kValues = 25;
    // The pipe is a starting gate. Each child blocks in read until the last write end is closed,
    // and the parent closes its own after the last fork, so the writers start together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(Spawn([&] {
            ::close(gate[1]);
            char go;
            // Nothing is ever written to the pipe, so 0, the end of the stream, is the one
            // expected result. A child that kept its own write end open would wait forever.
            if (::read(gate[0], &go, 1) != 0)
                return 2;  // starts when the parent closes
            for (int v = 0; v < kValues; ++v) {
                // Child 1 and value 2 give the name "PbVc" and the number 102. Names and numbers
                // are unique across children, so a lost or misplaced value can be told by its row.
                const std::u16string name =
                    u"P" + std::u16string(1, u'a' + p) + u"V" + std::u16string(1, u'a' + v);
                // Opens the key anew for each value. A write replaces the whole file, so two
                // processes that started from the same text would drop each other's value unless
                // reading and writing are one step between processes.
                if (CKey().Set(name.c_str(), REG_DWORD, Dword(p * 100 + v)) != ERROR_SUCCESS) {
                    return 1;
                }
            }
            return 0;
        }));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // Waits for the last child before reading, since a key shows the file as it was at the open.
    for (pid_t child : children)
        EXPECT_EQ(ExitCode(child), 0);
    CKey key;
    for (int p = 0; p < kProcesses; ++p) {
        for (int v = 0; v < kValues; ++v) {
            const std::u16string name =
                u"P" + std::u16string(1, u'a' + p) + u"V" + std::u16string(1, u'a' + v);
            EXPECT_EQ(key.Get(name.c_str()), std::make_pair(DWORD{REG_DWORD}, Dword(p * 100 + v)))
                << "process " << p << " value " << v;
        }
    }
}

// The value "Big" as one writer left it: present, full size, every byte the same mark.
testing::AssertionResult BigIsWhole(size_t size) {
    if (SorvikRegistryCheck(nullptr, 0, nullptr) != ERROR_SUCCESS) {
        return testing::AssertionFailure() << "the file does not parse";
    }
    const auto big = CKey().Get(u"Big");
    // The size is compared before the first byte is used below; a value of the expected nonzero
    // size surely has one.
    if (!big || big->second.size() != size)
        return testing::AssertionFailure() << "cut value";
    // Counts the bytes equal to the first one. A value put together from two writes would hold two
    // marks and count short.
    const auto same = std::count(big->second.begin(), big->second.end(), big->second[0]);
    if (static_cast<size_t>(same) != size)
        return testing::AssertionFailure() << "mixed value";
    return testing::AssertionSuccess();
}

// Until the rename, a write touches only the temporary file: whoever holds the old file (a reader,
// or everyone after a crash before the rename) keeps it whole.
TEST(RegistryStoreSafety, AWriteLeavesTheOldFileUntouched) {
    const std::string old = RegText(kKeySection, {"\"Protocol\"=\"http\""});
    CTempStore store(old);
    // Opened before the write, so the stream stays on the old file even when the path names a new
    // one.
    std::ifstream held(store.Path(), std::ios::binary);
    struct stat before;
    ASSERT_EQ(::stat(store.Path().c_str(), &before), 0);
    ASSERT_EQ(CKey().Set(u"Port_New", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string seen((std::istreambuf_iterator<char>(held)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, old);
    struct stat after;
    ASSERT_EQ(::stat(store.Path().c_str(), &after), 0);
    // A different inode number shows that the path now leads to another file and that the old one
    // was not rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_NE(store.Read(), old);
}

// Readers during writes, and after a writer killed at any moment (between writing and renaming
// too), see a whole file; the next writer gets past what a killed one left behind.
TEST(RegistryStoreSafety, AKilledWriterLeavesTheOldFileWhole) {
    CTempStore store;
    constexpr size_t kSize = 1 << 14;
    // Gives the readers a whole value to find before the first child has written anything.
    ASSERT_EQ(CKey().Set(u"Big", REG_BINARY, Bytes(kSize, 0)), ERROR_SUCCESS);
    // A fixed seed gives the same delays in each run, though the moment of the kill within a write
    // still varies.
    std::mt19937 random(7);
    for (int round = 1; round <= 5; ++round) {
        const pid_t writer = Spawn([&] {
            // Runs until the signal comes. The mark wraps from 255 to 0, which does no harm
            // because the check compares bytes with each other and not with a known mark.
            for (BYTE mark = 1;; ++mark)
                CKey().Set(u"Big", REG_BINARY, Bytes(kSize, mark));
            return 0;
        });
        // The delay is 10 plus 0 to 49, so each writer gets between 10 and 59 milliseconds.
        const auto killAt =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(10 + random() % 50);
        while (std::chrono::steady_clock::now() < killAt) {
            ASSERT_TRUE(BigIsWhole(kSize)) << "while writing, round " << round;
        }
        ::kill(writer, SIGKILL);
        // Waits for the killed child to be gone, so that the next check sees what it left and not
        // a write still under way.
        ExitCode(writer);
        ASSERT_TRUE(BigIsWhole(kSize)) << "after the kill, round " << round;
    }
    { std::ofstream(store.Path() + ".tmp") << "Windows Registry Editor Version 5.00\n[HKEY_CU"; }
    // A cut-off temporary file now lies where a killed writer could leave one, and this write has
    // to succeed in spite of it.
    EXPECT_EQ(CKey().Set(u"After", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    EXPECT_TRUE(CKey().Get(u"After"));
    EXPECT_TRUE(BigIsWhole(kSize));
}

}  // namespace

namespace {

// Changes between Begin and End are seen by this thread's calls at once and reach the file
// together at End, or never when it drops them.
TEST(RegistryStoreBatch, LandsEveryChangeAtOnceOrNone) {
    const std::string old = RegText(kKeySection, {"\"Protocol\"=\"http\"", "\"Gone\"=dword:1"});
    // The same changes run once with each ending, and only the expected file differs.
    for (const BOOL commit : {TRUE, FALSE}) {
        SCOPED_TRACE(commit ? "committed" : "dropped");
        CTempStore store(old);
        ASSERT_EQ(SorvikRegistryBeginBatch(), ERROR_SUCCESS);
        {
            CKey key;
            EXPECT_EQ(key.Set(u"Port_New", REG_DWORD, Dword(80)), ERROR_SUCCESS);
            EXPECT_EQ(RegDeleteValueW(key.handle, u"Gone"), ERROR_SUCCESS);
            EXPECT_EQ(CKey(u"SOFTWARE\\New").disposition, DWORD{REG_CREATED_NEW_KEY});
        }
        // Uses a new open, so the pending changes are shown to belong to the thread's view of the
        // store and not just to the key that made them.
        EXPECT_EQ(CKey(kKey, false).Get(u"Port_New"), std::make_pair(DWORD{REG_DWORD}, Dword(80)));
        EXPECT_FALSE(CKey(kKey, false).Get(u"Gone"));
        EXPECT_EQ(store.Read(), old) << "nothing lands before the end";
        ASSERT_EQ(SorvikRegistryEndBatch(commit), ERROR_SUCCESS);
        // The number 80 is written as 00000050. "Gone" has vanished, "Port_New" follows the value
        // that stayed, and the new key gets a section after the old one.
        const std::string landed =
            RegText(kKeySection, {"\"Protocol\"=\"http\"", "\"Port_New\"=dword:00000050"}) +
            "\n[HKEY_CURRENT_USER\\SOFTWARE\\New]\n\n";
        EXPECT_EQ(store.Read(), commit ? landed : old);
        // After a dropped batch the key must be missing for opens too, not just in the file.
        EXPECT_EQ(CKey(u"SOFTWARE\\New", false).status,
                  commit ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    }
}

TEST(RegistryStoreBatch, OneAtATimeAndOnlyOnAUsableStore) {
    {
        CTempStore store;
        ASSERT_EQ(SorvikRegistryBeginBatch(), ERROR_SUCCESS);
        // The refused second call leaves the first batch open, as the successful end on the next
        // line shows.
        EXPECT_EQ(SorvikRegistryBeginBatch(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(SorvikRegistryEndBatch(TRUE), ERROR_SUCCESS);
        EXPECT_EQ(store.Read(), "") << "a batch without changes writes nothing";
        // The end above closed the batch, so another end has nothing to act on.
        EXPECT_EQ(SorvikRegistryEndBatch(TRUE), ERROR_INVALID_PARAMETER);
    }
    const std::string broken = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X\n";
    CTempStore store(broken);
    // A begin that fails must not leave a batch open, or the end below could write over the broken
    // file.
    EXPECT_EQ(SorvikRegistryBeginBatch(), ERROR_BADDB);
    EXPECT_EQ(SorvikRegistryEndBatch(TRUE), ERROR_INVALID_PARAMETER) << "none was opened";
    EXPECT_EQ(store.Read(), broken);
}

}  // namespace
