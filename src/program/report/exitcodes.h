// Every code the program can end with, and the process status each becomes. A process status
// holds 8 bits: a code above 255 would reach the shell as its low byte, where 1024 reads as 0
// (success) and 306 as 50 (another cause). Codes up to 255 are their own status; each code
// above gets a free status of its own, the phone's error reports one status for the band.
#pragma once

#include <span>

struct ExitCause {
    int first; // the codes first..last
    int last;
    int status;          // kOwnStatus: each code is its own status
    const char* meaning; // as the README's table says it
};

inline constexpr int kOwnStatus = -1;
// A code no entry lists: a fault of the program, still never read as success.
inline constexpr int kUnlistedStatus = 255;
// The phone's error reports, 1000 + the phone's code: one status, the code said on stderr.
inline constexpr int kExitPhoneReportBase = 1000;
inline constexpr int kPhoneReportFirst = 1001;
inline constexpr int kPhoneReportLast = 1255;

// The codes by cause, grouped as the README groups them. A code that several causes share
// (1, 85, 210) has a name for each: a call names its cause, the table the code.

// Done, help, or an exchange that failed with its send result (1 to 4, SendResultExit).
inline constexpr int kExitNormalEnd = 0;
inline constexpr int kExitHelp = 1;
inline constexpr int kExitIniOverflow = 1;
inline constexpr int kExitTswNotFound = 1;

// The PC and its set-up.
inline constexpr int kExitHostUnknown = 9;
inline constexpr int kExitWindowsNt = 50;
inline constexpr int kExitNoBreakHandler = 200;
// 204, the console lost, is the virtual PC's: vpc::kExitConsoleLost.
inline constexpr int kExitIniUnreadable = 205;
inline constexpr int kExitIniNotFound = 206;
inline constexpr int kExitPortCombination = 207;
inline constexpr int kExitPortAbsent = 209;
inline constexpr int kExitNoMswMemory = 8;
inline constexpr int kExitNoTswMemory = 19;
inline constexpr int kExitMswAllocatedTwice = 40;
inline constexpr int kExitTswAllocatedTwice = 41;
inline constexpr int kExitMswReleasedTwice = 42;
inline constexpr int kExitTswReleasedTwice = 43;

// The image file.
inline constexpr int kExitOpenFailed = 76; // the program file or the image
inline constexpr int kExitImageNotFound = 220;
inline constexpr int kExitSeekFailed = 7;
inline constexpr int kExitLookupFailed = 12; // the identifier lookup, any other way
inline constexpr int kExitStatFailed = 25;
inline constexpr int kExitHeaderLengthUnreadable = 24;
inline constexpr int kExitHeaderKennungFailed = 27;
inline constexpr int kExitHeaderNoMemory = 28;
inline constexpr int kExitHeaderReaderFailed = 29; // any other result of the header reader
inline constexpr int kExitHeaderBad = 210;
inline constexpr int kExitImageDamaged = 210;
inline constexpr int kExitImageNotPrepared = 13;
inline constexpr int kExitUnknownSwType = 130;
inline constexpr int kExitToolTooOld = 221;
inline constexpr int kExitSplitIdDiffers = 222;
inline constexpr int kExitCompressionUnsupported = 401; // by the chip generation

// The update-software file (TEST_SW).
inline constexpr int kExitTswUnreadable = 2;
inline constexpr int kExitTswOpenFailed = 3;
inline constexpr int kExitTswReadFailed = 6; // any other failure of the reader
inline constexpr int kExitTswTooLarge = 70;
inline constexpr int kExitTswDamaged = 210;

// The phone in normal mode.
inline constexpr int kExitContactDeclined = 30;
inline constexpr int kExitConditionsNotMet = 34;
inline constexpr int kExitSwInfoRequestFailed = 140; // handler I
inline constexpr int kExitNoSwInfo = 142;
inline constexpr int kExitSwOlder = 143; // an older date or a lower version than the phone's
inline constexpr int kExitModelMismatch = 144;
inline constexpr int kExitDiffBaseMismatch = 145;

// Boot of the phone. 116 to 120: the handlers whose exit code is the send result, when that
// result would read as success (0: the awaited answer did not come; 255: the phone's own
// block could not be read).
inline constexpr int kExitNoLoaderAnswer = 116;        // B1
inline constexpr int kExitNoETarnAnswer = 117;         // B2
inline constexpr int kExitBootEscBlocks = 301;
inline constexpr int kExitBootEscWakeUp = 302;
inline constexpr int kExitBootFileNotFound = 303;
inline constexpr int kExitBootFileNoMemory = 304;
inline constexpr int kExitBootFileUnreadable = 305;
inline constexpr int kExitBootFileTooLarge = 306;

// Flash identification and erase.
inline constexpr int kExitAreaTestInvalid = 31;
inline constexpr int kExitEraseInfoInvalid = 32;
inline constexpr int kExitFlashCodeInvalid = 33;
inline constexpr int kExitFlashSizeUnanswered = 35; // handler S
inline constexpr int kExitAreaTestUnanswered = 36;  // R1
inline constexpr int kExitEraseUnanswered = 37;     // R2
inline constexpr int kExitAreaEraseUnanswered = 38; // R3
inline constexpr int kExitTooManyAreas = 39;        // more than the block-range table holds
inline constexpr int kExitFlashListRefused = 60;
inline constexpr int kExitFlashTooSmall = 101;
inline constexpr int kExitFlashUnsupported = 123;
inline constexpr int kExitFlashRequestFailed = 127; // handler F

// Transfer and completion. Handler T, the update software: 71 to 75; handler M, the mobile
// software: 81 to 86.
inline constexpr int kExitTswTimeout = 71;
inline constexpr int kExitTswNakLimit = 72;
inline constexpr int kExitTswOverflow = 73;
inline constexpr int kExitTswSendFailed = 74;
inline constexpr int kExitTswTransferFailed = 75; // any other send result
inline constexpr int kExitMswTimeout = 81;
inline constexpr int kExitMswNakLimit = 82;
inline constexpr int kExitMswOverflow = 83;
inline constexpr int kExitMswSendFailed = 84;
inline constexpr int kExitMswTransferFailed = 85; // any other send result
inline constexpr int kExitMswDamaged = 86;
inline constexpr int kExitCompletionFailed = 85; // date stamp, split values, final MI_EOT (D, P)
inline constexpr int kExitNoAnswerBlock = 90;
inline constexpr int kExitInvalidMi = 91;
inline constexpr int kExitMapInfoUnanswered = 118;     // A
inline constexpr int kExitAlignmentUnanswered = 119;   // L
inline constexpr int kExitCompressionUnanswered = 120; // C
inline constexpr int kExitTswEotFailed = 124;          // E1
inline constexpr int kExitCompressionRefused = 400;
inline constexpr int kExitSwitchOnTestFailed = 350;
inline constexpr int kExitReadBackDiffers = 225;  // the flash holds another byte than the image
inline constexpr int kExitReadBackNoAnswer = 226; // a read of the flash was not answered

// Ended by the user or a signal.
inline constexpr int kExitLinkBreak = 99; // Ctrl-C while a service-link port is open
inline constexpr int kExitUserBreak = 100;
inline constexpr int kExitUnexpectedSignal = 102;

// Error reports of the phone: kExitPhoneReportBase + its code (above); one without a code.
inline constexpr int kExitPhoneReportUnknown = 999;

std::span<const ExitCause> ExitCauses();
const ExitCause* FindExitCause(int code);

// The process status of an exit code: non-zero for every failure, one cause per status.
int ExitStatus(int code);
