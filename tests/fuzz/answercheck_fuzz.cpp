// The update steps' checks of the phone's answers, each on an answer buffer as the exchange
// leaves it (MI, data length, data): the flash code, the flash size against the software's
// size, the erase information, the acceptance of compression, the software information. A
// check either returns (the answer passes) or ends the run with its code; which of the two
// must follow from the answer's bytes alone, so each input runs in a child process whose end
// is held against the rule: a damaged answer that passes, a good one refused, or a child that
// dies of a signal (a sanitizer's finding among them) is a finding. The input's first byte
// picks the check (and for the flash size, with the next three, the software size); the
// rest is the answer buffer.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "report/exitcodes.h"
#include "update/erase.h"
#include "update/flashid.h"
#include "sendrec/sendrec.h"
#include "update/swinfo.h"
#include "update/transfer.h"
#include "vpc/vpc.h"

// A sanitizer's finding in the child ends it by a signal, never by an exit status that a
// check might end with too.
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:halt_on_error=1"; }

namespace {

constexpr uint16_t kPort = 1;

enum Check : uint8_t { kFlashCode, kFlashSize, kEraseInfo, kCompression, kSwInfo, kChecks };

// The exit status the run ends with when the answer is refused.
int RefusedStatus(Check check, const uint8_t* a) {
    switch (check) {
    case kFlashCode: return a[0] == MI_FLASH_CODE && a[1] >= 1 && (a[2] == 2 || a[2] == 3) && a[1] >= (a[2] == 3 ? 5 : 1) ? 123 : 33;
    case kFlashSize: return a[0] == MI_FLASH_SIZE && a[1] >= 2 ? 101 : 35;
    case kEraseInfo: return 32;
    case kCompression: return ExitStatus(400);
    case kSwInfo: return 142;
    case kChecks: break;
    }
    return -1;
}

// Whether the check must let the answer pass.
bool Passes(Check check, const uint8_t* a, uint32_t swSize) {
    switch (check) {
    case kFlashCode:
        return a[0] == MI_FLASH_CODE && ((a[2] == 1 && a[1] >= 3) || (a[2] == 4 && a[1] >= 5));
    case kFlashSize:
        return a[0] == MI_FLASH_SIZE && a[1] >= 2 && static_cast<uint64_t>(a[3] << 8 | a[2]) * 131072u >= swSize;
    case kEraseInfo: return a[0] == MI_ERASE_FLASH_DONE && a[1] >= 1 && a[2] == 0x10;
    case kCompression: return a[0] == MI_COMPRESSION_ACCEPTED && a[1] >= 1 && a[2] == 1;
    case kSwInfo: return a[0] == MI_SW_INFO && a[1] >= kSwInfoRecordBytes;
    case kChecks: break;
    }
    return false;
}

[[noreturn]] void RunCheck(Check check, const uint8_t* answer, uint32_t swSize) {
    switch (check) {
    case kFlashCode: CheckFlashCode(kPort, answer, 0); break; // the older chips: no flash-id exchange
    case kFlashSize: CheckFlashSize(kPort, answer, swSize); break;
    case kEraseInfo: CheckEraseInfo(kPort, answer); break;
    case kCompression: CheckCompressionAnswer(kPort, answer); break;
    case kSwInfo: SwInfoRecord(answer, kSwInfoRecordBytes); break;
    case kChecks: break;
    }
    vpc::Exit(0);
}

// The machine boots in each child: forked from a process whose machine runs, a child would
// inherit its locks but not the threads that hold them, and could wait for ever.
void BootMachine() {
    // No COM port has a cable: what a refusing check sends to the phone goes nowhere.
    for (const char* v : {"TAVO_COM1", "TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) setenv(v, "none", 1);
    // The MI_ABORT of a refusing check waits out its answer time: in virtual time, at once.
    setenv("TAVO_TIME_SCALE", "100000", 1);
    char name[] = "answercheck";
    char* argv[] = {name, nullptr};
    vpc::Boot(1, argv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const Check check = static_cast<Check>(data[0] % kChecks);
    const uint32_t swSize = static_cast<uint32_t>(data[1] << 16 | data[2] << 8 | data[3]) << 4;
    data += 4;
    size -= 4;
    // The exchange clears the buffer to 0xFF before a block comes and writes at most its room.
    std::vector<uint8_t> answer(kAnswerBufferSize, 0xFF);
    std::memcpy(answer.data(), data, std::min(size, answer.size()));
    const pid_t child = fork();
    if (child < 0) fuzz::Fail("fork");
    if (child == 0) {
        // What the check prints is not the finding.
        if (!freopen("/dev/null", "w", stdout)) _exit(125);
        BootMachine();
        RunCheck(check, answer.data(), swSize);
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (ended != child) fuzz::Fail("waitpid");
    if (!WIFEXITED(status)) fuzz::Fail("the check died of a signal");
    const int got = WEXITSTATUS(status);
    if (Passes(check, answer.data(), swSize)) {
        if (got != 0) fuzz::Fail("a good answer refused");
    } else if (got == 0) {
        fuzz::Fail("a refused answer passed");
    } else if (got != RefusedStatus(check, answer.data())) {
        fuzz::Fail("an answer refused with another code");
    }
    return 0;
}
