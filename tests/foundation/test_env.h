// In-process tests boot the virtual PC without any serial device of this machine.
#pragma once

#include <cstdlib>
#include <string>

inline void NoSerialDevices() {
    for (int i = 1; i <= 4; ++i) setenv(("TAVO_COM" + std::to_string(i)).c_str(), "none", 1);
}
