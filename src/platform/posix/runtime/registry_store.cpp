// The settings store's file: path rule, whole-file reads, locked writes landing by rename.
#include "registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sorvik::registry {
namespace {

class ScopedFd {
  public:
    explicit ScopedFd(int fd) : m_fd(fd) {}
    ~ScopedFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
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

LSTATUS WriteByRename(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    ScopedFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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

bool ReadAll(const std::string& path, std::string& bytes, bool& missing) {
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    missing = fd.get() < 0 && errno == ENOENT;
    if (fd.get() < 0)
        return missing;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(chunk, static_cast<size_t>(n));
    }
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

LSTATUS LoadStore(const std::string& path, Document& document, DWORD* badLine) {
    std::string bytes;
    bool missing = false;
    if (path.empty() || !ReadAll(path, bytes, missing))
        return ERROR_CANTREAD;
    ParseResult parsed = ParseDocument(bytes);
    if (!parsed.document) {
        if (badLine != nullptr)
            *badLine = parsed.badLine;
        return ERROR_BADDB;
    }
    document = std::move(*parsed.document);
    return ERROR_SUCCESS;
}

LSTATUS UpdateStore(const std::string& path, const Change& change) {
    if (path.empty() || !MakeDirectories(path))
        return ERROR_CANTWRITE;
    ScopedFd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (lock.get() < 0)
        return ERROR_CANTWRITE;
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return ERROR_CANTWRITE;
    }
    Document document;
    LSTATUS status = LoadStore(path, document, nullptr);
    bool changed = false;
    if (status == ERROR_SUCCESS)
        status = change(document, changed);
    if (status != ERROR_SUCCESS || !changed)
        return status;
    return WriteByRename(path, SerializeDocument(document));
}

}  // namespace sorvik::registry
