// The exit codes of the whole program and their process statuses, in one table. A new code
// is a new line and a name by its cause in exitcodes.h; a code above 255 needs a status that
// no line uses yet (the tests check).
#include "report/exitcodes.h"

namespace {

constexpr ExitCause kCauses[] = {
    {0, 0, kOwnStatus, "normal end; information page (/i); data for the EEPROM simulation or the voice memo programmed"},
    {1, 1, kOwnStatus, "usage and help pages; configuration-reader buffer overflow; update-software file not found; "
                       "boot or command failures that carry the send result 1"},
    {2, 2, kOwnStatus, "update-software file unreadable; the send result 2 of a boot or command"},
    {3, 3, kOwnStatus, "update-software file cannot be opened; the send result 3 of a boot or command"},
    {4, 4, kOwnStatus, "the send result 4 of a boot or command"},
    {6, 6, kOwnStatus, "other failure while reading the update-software file"},
    {7, 7, kOwnStatus, "positioning in the program file or image failed"},
    {8, 8, kOwnStatus, "no memory for the mobile software"},
    {9, 9, kOwnStatus, "host operating system cannot be determined"},
    {12, 12, kOwnStatus, "other failure of the identifier lookup"},
    {13, 13, kOwnStatus, "image data cannot be prepared for the transfer"},
    {19, 19, kOwnStatus, "no memory for the update-software file"},
    {24, 24, kOwnStatus, "image header: its length cannot be read"},
    {25, 25, kOwnStatus, "file status query failed (identifier lookup or header reader)"},
    {26, 29, kOwnStatus, "image-header reader failures"},
    {30, 30, kOwnStatus, "phone not contacted and the user declined to go on"},
    {31, 31, kOwnStatus, "invalid answer to a flash-area test"},
    {32, 32, kOwnStatus, "erase information other than \"erased\""},
    {33, 33, kOwnStatus, "invalid flash-code answer"},
    {34, 34, kOwnStatus, "important conditions for the update not met"},
    {35, 38, kOwnStatus, "no valid answer to MI_GIVE_FLASH_SIZE, MI_TEST_AREA, MI_ERASE_FLASH, MI_ERASE_FLASH_AREA"},
    {39, 39, kOwnStatus, "the image lists more flash areas than the erase table holds"},
    {40, 41, kOwnStatus, "MSW buffer, TSW buffer allocated twice"},
    {42, 43, kOwnStatus, "MSW buffer, TSW buffer released twice"},
    {50, 50, kOwnStatus, "host is Windows NT"},
    {60, 60, kOwnStatus, "flash chip list refused"},
    {70, 70, kOwnStatus, "update-software file too large for the free memory"},
    {71, 75, kOwnStatus, "transfer of the update software failed"},
    {76, 76, kOwnStatus, "program file or image file cannot be opened"},
    {81, 84, kOwnStatus, "transfer of the mobile software failed"},
    {85, 85, kOwnStatus, "transfer of the mobile software failed otherwise; date stamp, split values, final MI_EOT"},
    {86, 86, kOwnStatus, "damaged image data in the transfer of the mobile software"},
    {90, 91, kOwnStatus, "answer block not received, invalid MI from the phone"},
    {99, 99, kOwnStatus, "Ctrl-C while a service-link port is open"},
    {100, 100, kOwnStatus, "user confirmed Ctrl-C"},
    {101, 101, kOwnStatus, "flash too small for the software"},
    {102, 102, kOwnStatus, "unexpected interrupt signal"},
    {116, 117, kOwnStatus, "no answer after the Tarn/HiTarn boot, E-Tarn boot failed"},
    {118, 120, kOwnStatus, "additional map info, alignment type, MI_COMPRESSION_ON not answered"},
    {123, 123, kOwnStatus, "flash not supported or unknown"},
    {124, 124, kOwnStatus, "MI_EOT after the update software failed"},
    {126, 126, kOwnStatus, "impossible result while waiting for an answer"},
    {127, 127, kOwnStatus, "flash code or flash list request failed"},
    {130, 130, kOwnStatus, "unknown software type in the header"},
    {140, 140, kOwnStatus, "software-information request failed"},
    {142, 145, kOwnStatus, "software-information checks"},
    {200, 200, kOwnStatus, "Ctrl-C handler cannot be installed"},
    {204, 204, kOwnStatus, "a run that would have ended with 0 could not write its standard output"},
    {205, 206, kOwnStatus, "configuration file unreadable, not found"},
    {207, 207, kOwnStatus, "invalid combination of update and trace port"},
    {209, 209, kOwnStatus, "update port not present"},
    {210, 210, kOwnStatus, "image header unreadable; image data damaged; update-software file damaged"},
    {220, 220, kOwnStatus, "named image file not found"},
    {221, 221, kOwnStatus, "image needs a newer tool"},
    {222, 222, kOwnStatus, "split id differs"},
    {225, 225, kOwnStatus, "/verify: the flash read back differs from the image"},
    {226, 226, kOwnStatus, "/verify: the phone did not answer a read of its flash"},
    // Above 255: a free status each, kept apart from the 128 + signal of a killed run.
    {301, 301, 231, "Tarn/HiTarn boot: ESC while the blocks went out"},
    {302, 302, 232, "Tarn/HiTarn boot: ESC during the wake-up"},
    {303, 303, 233, "boot-block file not found"},
    {304, 304, 234, "no memory for a boot-block file"},
    {305, 305, 235, "boot-block file unreadable or empty"},
    {306, 306, 236, "boot-block file of 255 bytes or more"},
    {350, 350, 237, "switch-on test after the update failed"},
    {400, 400, 240, "compression refused by the phone"},
    {401, 401, 241, "compressed image for a chip generation other than 3"},
    {999, 999, 249, "phone error report with code 0 (or without any data)"},
    {kPhoneReportFirst, kPhoneReportLast, 250, "phone error report: 1000 + error code"},
};

} // namespace

std::span<const ExitCause> ExitCauses() { return kCauses; }

const ExitCause* FindExitCause(int code) {
    for (const ExitCause& cause : kCauses)
        if (code >= cause.first && code <= cause.last) return &cause;
    return nullptr;
}

int ExitStatus(int code) {
    const ExitCause* cause = FindExitCause(code);
    if (cause != nullptr) return cause->status == kOwnStatus ? code : cause->status;
    return code >= 0 && code <= 255 ? code : kUnlistedStatus;
}
