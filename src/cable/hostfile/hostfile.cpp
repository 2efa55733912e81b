#include "hostfile/hostfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostfile {

namespace {

std::string KindProblem(const struct stat& st, uint64_t limit) {
    if (S_ISDIR(st.st_mode)) return "is a directory, not a file";
    if (S_ISFIFO(st.st_mode)) return "is a pipe, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (static_cast<uint64_t>(st.st_size) > limit)
        return "larger than " + std::to_string(limit) + " bytes";
    return "";
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

std::string RegularFileProblem(const std::string& path, uint64_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    return KindProblem(st, limit);
}

bool ReadRegularFile(const std::string& path, uint64_t limit, const char* what, std::string& out,
                     std::string& error) {
    out.clear();
    // Non-blocking, so that opening a pipe does not wait for a writer before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string why = ::fstat(fd, &st) != 0 ? std::strerror(errno) : KindProblem(st, limit);
    if (!why.empty()) {
        ::close(fd);
        if (why.rfind("larger", 0) == 0) why = std::string(what) + " " + why;
        error = path + ": " + why;
        return false;
    }
    // The file may grow while it is read: no more than the limit is taken.
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > limit) {
            ::close(fd);
            error = path + ": " + what + " larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        out.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

Replacement::~Replacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty() && !published_) ::unlink(temp_.c_str());
}

bool Replacement::Fail(std::string& error, int code) {
    error = path_ + ": " + std::strerror(code);
    return false;
}

bool Replacement::Open(const std::string& path, mode_t mode, std::string& error) {
    path_ = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR);
        // A device or a pipe is written as it is (a terminal, /dev/null): it is not ours to
        // replace, and nothing is followed to reach it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Fail(error, errno);
        fd_ = fd;
        published_ = true;
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(error, errno);
        return true;
    }
    // Nothing there, a file or a link: a new file under a fresh name replaces it.
    std::string pattern = path + ".XXXXXX";
    // mkstemp: O_CREAT|O_EXCL under a name nobody else chose, mode 0600 until it is finished.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Fail(error, errno);
    fd_ = fd;
    temp_ = pattern;
    if (::fchmod(fd_, mode & ~CurrentUmask()) != 0) return Fail(error, errno);
    return true;
}

bool Replacement::Write(const void* data, size_t size, std::string& error) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(error, n < 0 ? errno : EIO);
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Replacement::Close(std::string& error) {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return Fail(error, errno);
    return true;
}

bool Replacement::Commit(std::string& error) {
    if (!Close(error)) return false;
    return Publish(error);
}

bool Replacement::Publish(std::string& error) {
    if (published_) return true;
    // rename replaces whatever has the name, a link included, and never writes through it.
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(error, errno);
    published_ = true;
    return true;
}

bool ReplaceFile(const std::string& path, const void* data, size_t size, mode_t mode, std::string& error) {
    Replacement out;
    return out.Open(path, mode, error) && out.Write(data, size, error) && out.Commit(error);
}

bool StdoutWritten(const char* program) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int code = errno;
    const bool clean = flushed && !std::ferror(stdout);
    // The close is part of the write: a file system may report its failure only there.
    const bool closed = std::fclose(stdout) == 0;
    if (clean && closed) return true;
    if (code == 0) code = errno;
    std::fprintf(stderr, "%s: cannot write the standard output: %s\n", program,
                 code != 0 ? std::strerror(code) : "a write failed");
    return false;
}

} // namespace hostfile
