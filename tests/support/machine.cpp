#include "machine.h"

#include "helpers.h"

#include "progstate/progstate.h"
#include "vpc/vpc.h"

#include <climits>
#include <unistd.h>

namespace testsupport {

void BootOrResetMachine() {
    static bool booted = false;
    if (booted) {
        vpc::ResetForTests();
        return;
    }
    static char self[PATH_MAX] = {};
    (void)!readlink("/proc/self/exe", self, sizeof self - 1);
    static char* argv[] = {self, nullptr};
    vpc::Boot(1, argv);
    booted = true;
}

void FreshMachineWithoutPorts() {
    NoSerialDevices();
    vpc::ResetForTests();
    ResetProgramState();
}

} // namespace testsupport
