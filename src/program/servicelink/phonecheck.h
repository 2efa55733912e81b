// Talking to the phone while it runs its normal software: the contact before the update,
// the checks of the important conditions and the switch-off, and after the update the
// switch-on with the test that the new software runs. All through the service link on the
// update port (COM numbers 1 to 4), at 57600 baud with a 1024-byte buffer.
#pragma once

#include <cstdint>

#include "xbi/xbiheader.h"

inline constexpr uint16_t kCheckBufferSize = 1024;
inline constexpr uint16_t kModelTextSize = 17; // 16 characters and the end
inline constexpr uint16_t kDateTextSize = 9;   // dd.mm.yy and the end
inline constexpr uint16_t kExitTextSize = 256;

// 0 the phone answers (the port stays open for CheckPhoneAndSwitchOff); 1 no contact and the
// user declined to go on; 2 no contact, the user wants the update anyway.
int ContactPhone(uint16_t com, uint8_t chipType);
// 1 the update must not go on; 0 passed and the phone is off; 2 the user accepted a
// questioned update and the phone is off. fileMode 1: the version checks ask the user
// (separate image file); 0: they refuse (image appended to the program).
int CheckPhoneAndSwitchOff(const XbiHeader& header, uint16_t com, int fileMode);
// Run while the new software answers, before the success is told; false withholds it.
using FinalTestCheck = bool (*)(uint16_t port);
inline constexpr int kFinalTestWithheld = 2;
// After the update, with the update port closed: 1 the new software runs, 0 it does not;
// kFinalTestWithheld it runs, but the check refused (the success line is not printed).
int FinalTest(uint16_t com, uint8_t chipType, int fileMode, FinalTestCheck beforeSuccess = nullptr);

// Port index 0-3 from here on. 1 when the phone's normal software came up.
int SwitchOnTarn(uint16_t port);
int SwitchOnETarn(uint16_t port);
int CheckIgnitionLine(uint16_t port); // 0 the line works; 1 defect (the message is printed)
// 1 and the text when the phone told it; 0 and an empty text when nothing answered.
int ReadPhoneModel(uint16_t port, char (&model)[kModelTextSize], uint8_t chipType);
int ReadPhoneSwDate(uint16_t port, char (&date)[kDateTextSize], uint8_t chipType);
// Takes type-9 frames while they come; 1 and the (upper-cased) text of one that holds "EXIT".
int WaitForExitText(uint16_t port, char (&text)[kExitTextSize]);
// One type-9 frame's data (n bytes, at most 255): 1 and its upper-cased text when it holds
// "EXIT" (up to a zero byte), else 0 and the text left as it was.
int ExitTextIn(const uint8_t* data, int n, char (&text)[kExitTextSize]);
