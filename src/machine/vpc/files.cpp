// Files with DOS names: backslashes, names in any case, text mode as DOS reads it.
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vpc {

struct File {
    FILE* fp = nullptr;
    bool text = false;
    bool endSeen = false; // Ctrl-Z met: the file ends there for a text reader
    bool writes = false;
};

namespace {

constexpr int kCtrlZ = 0x1A;

struct OpenFiles {
    std::mutex m;
    std::set<File*> files;
};
OpenFiles& Open() {
    static auto* open = new OpenFiles;
    return *open;
}

bool Exists(const std::string& path, struct stat* seen = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (seen != nullptr) *seen = st;
    return true;
}

// The entry of `dir` whose name equals `name` without regard to case; the first in sort
// order when several do, so that the choice does not depend on the directory's order.
bool FindIgnoringCase(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool any = false;
    while (struct dirent* e = ::readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (!any || found > e->d_name) found = e->d_name;
        any = true;
    }
    ::closedir(d);
    return any;
}

// A DOS name as a path of this host. `creating`: the last component may be new. `status`, when
// given and the name is found as it stands and is no symbolic link, gets that file's status
// and `known` is set (a reader that opens a file block by block then asks the host once).
std::string ResolveDosName(const char* dosName, bool creating, struct stat* status = nullptr,
                           bool* known = nullptr) {
    if (known != nullptr) *known = false;
    std::string name = dosName != nullptr ? dosName : "";
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        name.erase(0, 2); // no drives here: C:\X is \X
    }
    if (name.empty()) return name;
    struct stat st {};
    if (Exists(name, &st)) {
        if (status != nullptr && known != nullptr && !S_ISLNK(st.st_mode)) {
            *status = st;
            *known = true;
        }
        return name;
    }

    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        parts.push_back(name.substr(start, slash - start));
        start = slash + 1;
    }
    std::string path = name[0] == '/' ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty()) continue;
        std::string next = path + part;
        bool last = i + 1 == parts.size();
        std::string found;
        if (part != "." && part != ".." && !Exists(next)) {
            if (FindIgnoringCase(path, part, found)) {
                next = path + found;
            } else if (!(last && creating)) {
                return name; // does not exist in any case: the caller gets ENOENT for it
            }
        }
        path = next;
        if (!last) path += '/';
    }
    return path;
}

int RawGetc(File* f) { return std::getc(f->fp); }

// DOS reads only plain files below 4 GiB: a directory, a pipe or a device would block the
// reader or never end, and a larger file wraps the 32-bit offsets.
bool ReadableAsDosFile(const std::string& path, const struct stat* known) {
    struct stat st {};
    if (known != nullptr) st = *known;
    else if (::stat(path.c_str(), &st) != 0) return true; // fopen reports it
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > 0xFFFFFFFFull) {
        errno = EFBIG;
        return false;
    }
    return true;
}

} // namespace

File* FOpen(const char* dosName, const char* mode) {
    core::PollBreak();
    if (dosName == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    char kind = mode[0];
    if (kind != 'r' && kind != 'w' && kind != 'a') {
        errno = EINVAL;
        return nullptr;
    }
    bool update = std::strchr(mode, '+') != nullptr;
    bool binary = std::strchr(mode, 'b') != nullptr;
    bool exclusive = std::strchr(mode, 'x') != nullptr;
    std::string hostMode(1, kind);
    if (update) hostMode += '+';
    hostMode += 'b'; // text mode is done here, as DOS does it
    if (exclusive) hostMode += 'x';
    struct stat status {};
    bool known = false;
    std::string path = ResolveDosName(dosName, kind != 'r', &status, &known);
    if (exclusive && kind == 'w' && path != dosName && Exists(path)) {
        errno = EEXIST; // another spelling of the same name already exists
        return nullptr;
    }
    if (kind == 'r' && !ReadableAsDosFile(path, known ? &status : nullptr)) return nullptr;
    FILE* fp = std::fopen(path.c_str(), hostMode.c_str());
    if (fp == nullptr) return nullptr;
    auto* f = new File;
    f->fp = fp;
    f->text = !binary;
    f->writes = kind != 'r' || update;
    OpenFiles& open = Open();
    std::lock_guard<std::mutex> lock(open.m);
    open.files.insert(f);
    return f;
}

// Text mode: CR before LF is dropped, Ctrl-Z ends the file.
int FGetc(File* f) {
    core::PollBreak();
    if (f == nullptr) return EOF;
    if (!f->text) return RawGetc(f);
    if (f->endSeen) return EOF;
    int c = RawGetc(f);
    if (c == kCtrlZ) {
        f->endSeen = true;
        return EOF;
    }
    if (c == '\r') {
        int next = RawGetc(f);
        if (next == '\n') return '\n';
        if (next != EOF) std::ungetc(next, f->fp);
    }
    return c;
}

size_t FRead(void* buffer, size_t size, size_t count, File* f) {
    core::PollBreak();
    if (f == nullptr || size == 0 || count == 0) return 0;
    if (!f->text) return std::fread(buffer, size, count, f->fp);
    auto* out = static_cast<unsigned char*>(buffer);
    size_t total = size * count, got = 0;
    while (got < total) {
        int c = FGetc(f);
        if (c == EOF) break;
        out[got++] = static_cast<unsigned char>(c);
    }
    return got / size;
}

size_t FWrite(const void* buffer, size_t size, size_t count, File* f) {
    core::PollBreak();
    if (f == nullptr || size == 0 || count == 0) return 0;
    if (!f->text) return std::fwrite(buffer, size, count, f->fp);
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t total = size * count, done = 0;
    for (; done < total; ++done) {
        if (in[done] == '\n' && std::putc('\r', f->fp) == EOF) break;
        if (std::putc(in[done], f->fp) == EOF) break;
    }
    return done / size;
}

int FSeek(File* f, long offset, int whence) {
    core::PollBreak();
    if (f == nullptr) return -1;
    f->endSeen = false;
    return std::fseek(f->fp, offset, whence);
}

long FTell(File* f) { return f != nullptr ? std::ftell(f->fp) : -1L; }

int FClose(File* f) {
    core::PollBreak();
    if (f == nullptr) return EOF;
    {
        OpenFiles& open = Open();
        std::lock_guard<std::mutex> lock(open.m);
        if (open.files.erase(f) == 0) return EOF; // not ours, or closed already
    }
    int rc = std::fclose(f->fp);
    delete f;
    return rc;
}

void CloseAllFiles() {
    std::set<File*> files;
    {
        OpenFiles& open = Open();
        std::lock_guard<std::mutex> lock(open.m);
        files.swap(open.files);
    }
    for (File* f : files) {
        std::fclose(f->fp);
        delete f;
    }
}

void core::FlushAllFiles() {
    OpenFiles& open = Open();
    std::lock_guard<std::mutex> lock(open.m); // a file closed meanwhile has left the set first
    for (File* f : open.files) {
        if (f->writes) std::fflush(f->fp);
    }
}

bool FileSize(const char* dosName, uint32_t& size) {
    core::PollBreak();
    struct stat st {};
    bool known = false;
    const std::string path = ResolveDosName(dosName, false, &st, &known);
    if (!known && ::stat(path.c_str(), &st) != 0) return false;
    size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    return true;
}

int Access(const char* dosName, int mode) {
    core::PollBreak();
    return ::access(ResolveDosName(dosName, false).c_str(), mode) == 0 ? 0 : -1;
}

const char* GetEnv(const char* name) { return std::getenv(name); }

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

void CopyPart(char* out, size_t capacity, const char* from, size_t length) {
    if (out == nullptr) return;
    if (length >= capacity) length = capacity - 1;
    std::memcpy(out, from, length);
    out[length] = 0;
}

} // namespace

void SplitPath(const char* path, char* drive, char* dir, char* name, char* ext) {
    if (path == nullptr) path = "";
    CopyPart(drive, kMaxDrive, "", 0); // Linux has no drives
    size_t length = std::strlen(path);
    size_t nameStart = 0;
    for (size_t i = 0; i < length; ++i) {
        if (IsSeparator(path[i])) nameStart = i + 1;
    }
    CopyPart(dir, kMaxDir, path, nameStart);
    const char* base = path + nameStart;
    const char* dot = std::strrchr(base, '.');
    size_t nameLength = dot != nullptr ? static_cast<size_t>(dot - base) : std::strlen(base);
    CopyPart(name, kMaxFname, base, nameLength);
    CopyPart(ext, kMaxExt, dot != nullptr ? dot : "", dot != nullptr ? std::strlen(dot) : 0);
}

void MakePath(char* path, const char* drive, const char* dir, const char* name, const char* ext) {
    if (path == nullptr) return;
    std::string out;
    if (drive != nullptr && *drive != 0) {
        out += drive;
        if (out.size() == 1) out += ':';
    }
    if (dir != nullptr && *dir != 0) {
        out += dir;
        if (!IsSeparator(out.back())) {
            bool dosStyle = std::strchr(dir, '\\') != nullptr && std::strchr(dir, '/') == nullptr;
            out += dosStyle ? '\\' : '/';
        }
    }
    if (name != nullptr) out += name;
    if (ext != nullptr && *ext != 0) {
        if (*ext != '.') out += '.';
        out += ext;
    }
    CopyPart(path, kMaxPath, out.data(), out.size());
}

namespace core {

void ResetFiles() { CloseAllFiles(); }

} // namespace core
} // namespace vpc
