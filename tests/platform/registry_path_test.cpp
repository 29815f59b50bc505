// What the settings store does with each kind of thing its path can name: a regular file is
// read and replaced, a link leads to the file it names, anything else is left exactly as it was.
// Each row is made in a private folder and tried in a child process with a time bound, so a
// store that blocks fails its row instead of hanging the suite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/registry.h"
#include "store_key.h"
#include "support/temp_store.h"

namespace {

namespace fs = std::filesystem;
using sorvik::test::CKey;
using sorvik::test::CTempStore;
using sorvik::test::kKeySection;
using sorvik::test::RegText;
using sorvik::test::Sz;

constexpr uid_t kNobody = 65534;

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string& OldStore() {
    static const std::string text = RegText(kKeySection, {"\"Protocol\"=\"old\""});
    return text;
}

// Each maker builds "registry.reg" in dir and returns why it cannot, or nothing.
using Maker = std::string (*)(const std::string& dir);

std::string Failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::string MakeRegular(const std::string& dir) {
    WriteFile(dir + "/registry.reg", OldStore());
    return {};
}

std::string MakeLinkToFile(const std::string& dir) {
    fs::create_directory(dir + "/t");
    WriteFile(dir + "/t/target.reg", OldStore());
    return ::symlink("t/target.reg", (dir + "/registry.reg").c_str()) == 0 ? "" : Failed("symlink");
}

// An absolute link to a relative one: each is followed from where it stands.
std::string MakeLinkChain(const std::string& dir) {
    fs::create_directory(dir + "/t");
    WriteFile(dir + "/t/target.reg", OldStore());
    const bool made =
        ::symlink("target.reg", (dir + "/t/middle.reg").c_str()) == 0 &&
        ::symlink((dir + "/t/middle.reg").c_str(), (dir + "/registry.reg").c_str()) == 0;
    return made ? "" : Failed("symlink");
}

std::string MakeDanglingLink(const std::string& dir) {
    fs::create_directory(dir + "/t");
    return ::symlink("t/new.reg", (dir + "/registry.reg").c_str()) == 0 ? "" : Failed("symlink");
}

std::string MakeLinkLoop(const std::string& dir) {
    const bool made = ::symlink("loop.reg", (dir + "/registry.reg").c_str()) == 0 &&
                      ::symlink("registry.reg", (dir + "/loop.reg").c_str()) == 0;
    return made ? "" : Failed("symlink");
}

std::string MakeDirectory(const std::string& dir) {
    fs::create_directory(dir + "/registry.reg");
    return {};
}

std::string MakeFifo(const std::string& dir) {
    return ::mkfifo((dir + "/registry.reg").c_str(), 0666) == 0 ? "" : Failed("mkfifo");
}

std::string MakeSocket(const std::string& dir) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir + "/registry.reg";
    if (path.size() >= sizeof address.sun_path)
        return "the folder's path is too long for a socket";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool made =
        fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string why = made ? "" : Failed("socket");
    if (fd >= 0)
        ::close(fd);
    return why;
}

// A node with the numbers of the null device, in our own folder: the real one is never touched.
std::string MakeNullDevice(const std::string& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
               ? ""
               : Failed("mknod of a character device (needs root)");
}

std::string MakeDevice(const std::string& dir) {
    return MakeNullDevice(dir + "/registry.reg");
}

std::string MakeLinkToDevice(const std::string& dir) {
    fs::create_directory(dir + "/t");
    const std::string why = MakeNullDevice(dir + "/t/null");
    if (!why.empty())
        return why;
    return ::symlink("t/null", (dir + "/registry.reg").c_str()) == 0 ? "" : Failed("symlink");
}

std::string MakeUnreadable(const std::string& dir) {
    MakeRegular(dir);
    return ::chmod((dir + "/registry.reg").c_str(), 0) == 0 ? "" : Failed("chmod");
}

// Larger than the limit by one byte, without its bytes on disk.
std::string MakeTooLarge(const std::string& dir) {
    MakeRegular(dir);
    return ::truncate((dir + "/registry.reg").c_str(), SORVIK_REGISTRY_MAX_BYTES + 1) == 0
               ? ""
               : Failed("truncate");
}

struct CPathKind {
    const char* row;
    Maker make;
    LSTATUS read;         // SorvikRegistryCheck, and opening the settings key
    bool holdsOld;        // the key opens and Protocol reads "old"
    LSTATUS write;        // creating the key and setting Protocol to "new"
    const char* written;  // the file, below the folder, that then holds "new"; null: none
    bool unprivileged;    // run as a user that file permissions bind
};

const CPathKind kPathKinds[] = {
    {"regular file", MakeRegular, ERROR_SUCCESS, true, ERROR_SUCCESS, "registry.reg", false},
    {"link to a file", MakeLinkToFile, ERROR_SUCCESS, true, ERROR_SUCCESS, "t/target.reg", false},
    {"chain of links", MakeLinkChain, ERROR_SUCCESS, true, ERROR_SUCCESS, "t/target.reg", false},
    {"dangling link", MakeDanglingLink, ERROR_SUCCESS, false, ERROR_SUCCESS, "t/new.reg", false},
    {"link loop", MakeLinkLoop, ERROR_CANT_RESOLVE_FILENAME, false, ERROR_CANT_RESOLVE_FILENAME,
     nullptr, false},
    {"directory", MakeDirectory, ERROR_NOT_REGISTRY_FILE, false, ERROR_NOT_REGISTRY_FILE, nullptr,
     false},
    {"FIFO", MakeFifo, ERROR_NOT_REGISTRY_FILE, false, ERROR_NOT_REGISTRY_FILE, nullptr, false},
    {"socket", MakeSocket, ERROR_NOT_REGISTRY_FILE, false, ERROR_NOT_REGISTRY_FILE, nullptr, false},
    {"null device", MakeDevice, ERROR_NOT_REGISTRY_FILE, false, ERROR_NOT_REGISTRY_FILE, nullptr,
     false},
    {"link to a null device", MakeLinkToDevice, ERROR_NOT_REGISTRY_FILE, false,
     ERROR_NOT_REGISTRY_FILE, nullptr, false},
    {"unreadable file", MakeUnreadable, ERROR_CANTREAD, false, ERROR_CANTREAD, nullptr, true},
    {"file over the size limit", MakeTooLarge, ERROR_FILE_TOO_LARGE, false, ERROR_FILE_TOO_LARGE,
     nullptr, false},
};

void PrintTo(const CPathKind& kind, std::ostream* out) {
    *out << kind.row;
}

// Everything in the folder as lstat and readlink see it, with the bytes of small files: what
// "left as it was" compares.
using Listing = std::map<std::string, std::string>;

Listing ListFolder(const std::string& dir) {
    Listing listing;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string path = entry.path().string();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        std::string what = "mode " + std::to_string(st.st_mode) + " rdev " +
                           std::to_string(st.st_rdev) + " size " + std::to_string(st.st_size);
        if (S_ISLNK(st.st_mode))
            what += " -> " + fs::read_symlink(path).string();
        if (S_ISREG(st.st_mode) && st.st_size < 4096)
            what += " bytes " + ReadFile(path);
        listing[path.substr(dir.size() + 1)] = what;
    }
    return listing;
}

struct COutcome {
    LSTATUS check = -1;
    LSTATUS open = -1;
    bool holdsOld = false;
    LSTATUS write = -1;
};

constexpr int kCannotDropPrivileges = 77;

// The store's calls in a child, as the row asks; the outcome comes back through a pipe.
bool TryInChild(const CPathKind& kind, const std::string& path, COutcome& outcome, int& exit) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        ::alarm(10);
        ::setenv("SORVIK_REGISTRY", path.c_str(), 1);
        if (kind.unprivileged && ::geteuid() == 0 &&
            (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            _exit(kCannotDropPrivileges);
        COutcome seen;
        seen.check = SorvikRegistryCheck(nullptr, 0, nullptr);
        {
            CKey key(sorvik::test::kKey, false);
            seen.open = key.status;
            const auto protocol = key.Get(u"Protocol");
            seen.holdsOld = protocol && protocol->second == Sz(u"old");
        }
        {
            CKey key;
            seen.write =
                key.status == ERROR_SUCCESS ? key.Set(u"Protocol", REG_SZ, Sz(u"new")) : key.status;
        }
        const bool sent = ::write(pipeFds[1], &seen, sizeof seen) == sizeof seen;
        _exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    const bool got = ::read(pipeFds[0], &outcome, sizeof outcome) == sizeof outcome;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return got;
}

class RegistryStorePathKind : public ::testing::TestWithParam<CPathKind> {};

TEST_P(RegistryStorePathKind, IsReadAndWrittenOnlyWhenItLeadsToARegularFile) {
    const CPathKind& kind = GetParam();
    const CTempStore store;
    const std::string dir = fs::path(store.Path()).parent_path().string();
    if (const std::string why = kind.make(dir); !why.empty())
        GTEST_SKIP() << "cannot make a " << kind.row << ": " << why;
    if (kind.unprivileged && ::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            ::lchown(entry.path().c_str(), kNobody, kNobody);
        ::chown(dir.c_str(), kNobody, kNobody);
    }
    const Listing before = ListFolder(dir);

    COutcome outcome;
    int exit = 0;
    const bool answered = TryInChild(kind, store.Path(), outcome, exit);
    if (exit == kCannotDropPrivileges)
        GTEST_SKIP() << "running as root, and cannot become an unprivileged user";
    ASSERT_TRUE(answered) << "the child ended with status " << exit
                          << (exit == 128 + SIGALRM ? " (it hung)" : "");

    EXPECT_EQ(outcome.check, kind.read) << "check";
    if (kind.read == ERROR_SUCCESS) {
        EXPECT_EQ(outcome.open, kind.holdsOld ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    } else {
        EXPECT_EQ(outcome.open, kind.read) << "open";
    }
    EXPECT_EQ(outcome.holdsOld, kind.holdsOld);
    EXPECT_EQ(outcome.write, kind.write) << "write";

    Listing after = ListFolder(dir);
    Listing expected = before;
    if (kind.written != nullptr) {
        const std::string written = kind.written;
        EXPECT_NE(ReadFile(dir + "/" + written).find("\"Protocol\"=\"new\""), std::string::npos)
            << ReadFile(dir + "/" + written);
        // The written file is replaced and its lock stays beside it; nothing else changes.
        for (const std::string& name : {written, written + ".lock"}) {
            expected.erase(name);
            after.erase(name);
        }
    }
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, RegistryStorePathKind, ::testing::ValuesIn(kPathKinds),
                         [](const ::testing::TestParamInfo<CPathKind>& info) {
                             std::string name;
                             for (const char* c = info.param.row; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
