// The catalogue's messages that more than one place prints, by name. A message printed in
// one place only keeps its number there, next to the text it stands for.
#pragma once

#include <cstdint>

// Files and the configuration.
inline constexpr uint16_t kMsgTraceFileFailed = 6;   // the trace file cannot be opened
inline constexpr uint16_t kMsgIniFile = 62;          // the TAVO.INI in use
inline constexpr uint16_t kMsgIniErrors = 63;        // the configuration could not be read
inline constexpr uint16_t kMsgOpenFailed = 72;       // the program file or the image
inline constexpr uint16_t kMsgStatFailed = 73;
inline constexpr uint16_t kMsgSeekFailed = 74;
inline constexpr uint16_t kMsgImageNotFound = 114;
inline constexpr uint16_t kMsgFileReadProblems = 128;
inline constexpr uint16_t kMsgFileNotFound = 136;
inline constexpr uint16_t kMsgTswTooLarge = 137;

// The run.
inline constexpr uint16_t kMsgWillBeUpdated = 13;     // what is updated, of which date and time
inline constexpr uint16_t kMsgTerminatedByUser = 113;
inline constexpr uint16_t kMsgAreYouSure = 162;

// The phone's software against the image's.
inline constexpr uint16_t kMsgOlderVersion = 163;
inline constexpr uint16_t kMsgWrongModel = 164;
inline constexpr uint16_t kMsgOlderDate = 165;

// The update steps.
inline constexpr uint16_t kMsgDataDestroyedAfter = 52; // damaged image data after a byte position
inline constexpr uint16_t kMsgDataDefect = 53;
inline constexpr uint16_t kMsgFlashUnsupported = 56;
inline constexpr uint16_t kMsgMswSendFailed = 109;
inline constexpr uint16_t kMsgInvalidFlashId = 203;

// The switch-on test after the update.
inline constexpr uint16_t kMsgFinalTestOk = 65;
inline constexpr uint16_t kMsgNewSwNotWorking = 66;
inline constexpr uint16_t kMsgNewSwExitText = 166; // file mode: the phone's exit text follows
