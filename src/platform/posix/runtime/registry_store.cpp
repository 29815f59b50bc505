// The settings store's file: path rule, whole-file reads, locked writes landing by rename.
#include "registry_store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace sorvik::registry {
namespace {

class CScopedFd {
  public:
    explicit CScopedFd(int fd) : m_fd(fd) {}
    ~CScopedFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CScopedFd(const CScopedFd&) = delete;
    CScopedFd& operator=(const CScopedFd&) = delete;
    int get() const { return m_fd; }
    // Closes now and tells whether the close itself succeeded (it can report a lost write).
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

  private:
    int m_fd;
};

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool MakeDirectories(const std::string& file) {
    for (size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
        if (::mkdir(file.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A killed writer may have left the temporary behind; it is made anew, never followed.
LSTATUS WriteByRename(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    CScopedFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return ERROR_CANTWRITE;
    struct stat old;
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(fd.get(), old.st_mode & 07777);
    if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.Close() ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return ERROR_CANTWRITE;
    }
    return ERROR_SUCCESS;
}

// A regular file of a size we read; anything else is refused unread, as opening a FIFO waits
// for a writer and a device may act on being opened or read without end.
LSTATUS Judge(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return ERROR_NOT_REGISTRY_FILE;
    if (st.st_size > static_cast<off_t>(SORVIK_REGISTRY_MAX_BYTES))
        return ERROR_FILE_TOO_LARGE;
    return ERROR_SUCCESS;
}

// The entry that path leads to once every link at its end is followed; it may not exist.
LSTATUS Resolve(const std::string& path, std::string& file) {
    constexpr int kMaxLinks = 40;  // as many as the kernel follows
    file = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st;
        if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return ERROR_SUCCESS;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(file.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) == sizeof target)
            return ERROR_CANTREAD;
        const std::string_view name(target, static_cast<size_t>(n));
        file = name.front() == '/' ? std::string(name)
                                   : file.substr(0, file.rfind('/') + 1).append(name);
    }
    return ERROR_CANT_RESOLVE_FILENAME;
}

// Whether the resolved file may be read or replaced: a regular file, or none (missing).
LSTATUS CheckFile(const std::string& file, bool& missing) {
    struct stat st;
    missing = false;
    if (::lstat(file.c_str(), &st) == 0)
        return Judge(st);
    missing = errno == ENOENT;
    return missing ? ERROR_SUCCESS : ERROR_CANTREAD;
}

// At most one byte more than the limit is read, so a file that grew past it is seen.
LSTATUS ReadAll(const std::string& file, std::string& bytes) {
    bool missing = false;
    const LSTATUS status = CheckFile(file, missing);
    if (status != ERROR_SUCCESS || missing)
        return status;
    // Checked again on what was opened: the entry may have changed since.
    CScopedFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT  ? ERROR_SUCCESS
               : errno == ELOOP ? ERROR_NOT_REGISTRY_FILE
                                : ERROR_CANTREAD;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return ERROR_CANTREAD;
    if (const LSTATUS judged = Judge(st); judged != ERROR_SUCCESS)
        return judged;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ERROR_CANTREAD;
        if (n == 0)
            return ERROR_SUCCESS;
        bytes.append(chunk, static_cast<size_t>(n));
        if (bytes.size() > SORVIK_REGISTRY_MAX_BYTES)
            return ERROR_FILE_TOO_LARGE;
    }
}

LSTATUS LoadFile(const std::string& file, CDocument& document, DWORD* badLine) {
    std::string bytes;
    if (const LSTATUS status = ReadAll(file, bytes); status != ERROR_SUCCESS)
        return status;
    CParseResult parsed = ParseDocument(bytes);
    if (!parsed.document) {
        if (badLine != nullptr)
            *badLine = parsed.badLine;
        return ERROR_BADDB;
    }
    document = std::move(*parsed.document);
    return ERROR_SUCCESS;
}

}  // namespace

std::string StorePath() {
    if (const char* store = NonEmptyEnv("SORVIK_REGISTRY"))
        return store;
    if (const char* config = NonEmptyEnv("XDG_CONFIG_HOME")) {
        return std::string(config) + "/sorvik/registry.reg";
    }
    if (const char* home = NonEmptyEnv("HOME"))
        return std::string(home) + "/.config/sorvik/registry.reg";
    return {};
}

std::string MachineStorePath() {
    const char* store = NonEmptyEnv("SORVIK_SYSTEM_REGISTRY");
    return store != nullptr ? store : SORVIK_SYSTEM_STORE;
}

namespace {
std::atomic<bool> g_machineClasses{false};
}  // namespace

void UseMachineClasses(bool on) {
    g_machineClasses = on;
}

bool MachineClasses() {
    return g_machineClasses;
}

std::string ClassesStorePath() {
    return MachineClasses() ? MachineStorePath() : StorePath();
}

LSTATUS LoadStore(const std::string& path, CDocument& document, DWORD* badLine) {
    std::string file;
    if (path.empty())
        return ERROR_CANTREAD;
    const LSTATUS status = Resolve(path, file);
    return status == ERROR_SUCCESS ? LoadFile(file, document, badLine) : status;
}

CStoreUpdate::~CStoreUpdate() {
    if (m_lock >= 0)
        ::close(m_lock);
}

LSTATUS CStoreUpdate::Begin(const std::string& path) {
    if (path.empty())
        return ERROR_CANTWRITE;
    bool missing = false;
    LSTATUS status = Resolve(path, m_file);
    if (status == ERROR_SUCCESS)
        status = CheckFile(m_file, missing);
    if (status != ERROR_SUCCESS)
        return status;
    if (missing && !MakeDirectories(m_file))
        return ERROR_CANTWRITE;
    m_lock = ::open((m_file + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_lock < 0)
        return ERROR_CANTWRITE;
    while (::flock(m_lock, LOCK_EX) != 0) {
        if (errno != EINTR)
            return ERROR_CANTWRITE;
    }
    return LoadFile(m_file, m_document, nullptr);
}

LSTATUS CStoreUpdate::Write() const {
    return WriteByRename(m_file, SerializeDocument(m_document));
}

LSTATUS UpdateStore(const std::string& path, const Change& change) {
    CStoreUpdate update;
    LSTATUS status = update.Begin(path);
    bool changed = false;
    if (status == ERROR_SUCCESS)
        status = change(update.Content(), changed);
    if (status != ERROR_SUCCESS || !changed)
        return status;
    return update.Write();
}

}  // namespace sorvik::registry
