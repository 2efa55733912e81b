/*
 * Gives the fuzz targets their failure exit and a single scratch file, whose directory is made on
 * the first call and whose name is reused for every later input.
 */
#include "fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzz {
namespace {

std::string dir, file;

// The file goes first, because rmdir removes only an empty directory.
void RemoveScratch() {
    if (!file.empty()) ::unlink(file.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
}

} // namespace

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

const std::string& ScratchFile(const uint8_t* data, size_t size) {
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavo-fuzz-XXXXXX";
        if (!::mkdtemp(templ.data())) Fail("no scratch directory");
        dir = templ;
        file = dir + "/input.bin";
        std::atexit(RemoveScratch);
    }
    // Opening with "wb" empties the file, so nothing of a longer earlier input remains.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // An empty input may come without bytes (data null), which fwrite must not get.
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        Fail("scratch file not written");
    return file;
}

} // namespace fuzz
