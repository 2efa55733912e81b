/*
 * Boots the virtual PC on the first call in a process and only resets it on later ones, whose
 * programName is ignored.
 */
#include "machine.h"

#include "vpc/vpc.h"

#include <string>

namespace testsupport {

void BootOrResetMachine(const char* programName) {
    static bool booted = false;
    if (booted) {
        vpc::ResetForTests();
        return;
    }
    static std::string name;
    name = programName;
    static char* argv[] = {name.data(), nullptr};
    vpc::Boot(1, argv);
    booted = true;
}

} // namespace testsupport
