// The four COM ports of the virtual PC, each a UART with the cable named by TAVO_COMn.
#include "vpc/machine.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vpc {
namespace {

constexpr uint16_t kBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

std::string CableAddress(int index)
{
    char name[] = "TAVO_COM1";
    name[8] = static_cast<char>('1' + index);
    if (const char* value = std::getenv(name))
        return value;
    std::string device = "/dev/ttyS" + std::to_string(index);
    return access(device.c_str(), F_OK) == 0 ? device : "none";
}

} // namespace

void SetupComPorts(uint16_t baseWords[4])
{
    for (int i = 0; i < 4; ++i)
        baseWords[i] = CableAddress(i) == "none" ? 0 : kBase[i];
}

void ShutdownComPorts() {}

} // namespace vpc
