// The phone in normal mode: contact, important conditions, switch-off, switch-on and the
// test of the new software.
#include "servicelink/phonecheck.h"

#include "chips/chips.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/trace.h"
#include "images/switch_on.h"
#include "multiport/linkport.h"
#include "report/report.h"
#include "serial/timer.h"
#include "servicelink/servicelink.h"
#include "servicelink/swcompare.h"
#include "vpc/vpc.h"
#include "console/progress.h"
#include "console/updaterecord.h"

#include <cstring>

namespace {

constexpr int kContactPasses = 5;
constexpr int kFinalSwitchOns = 5;
constexpr int kFinalPasses = 5;
constexpr uint8_t kTarnSync = 0x00, kETarnSync = 0x55, kPrompt = 0xA5, kETarnMask = 0xA0, kTarnStarted = 0xB6;
constexpr uint16_t kTarnWaitsMs[4] = {213, 209, 217, 213};
constexpr uint32_t kRepeatOffAddress = 0xFFC0;

uint16_t PortOf(uint16_t com) { return static_cast<uint16_t>(com - 1); }

// One key with echo, upper-cased, then a new line.
int AskKey() {
    WaitNotice("your answer", "y goes on, any other key ends the run");
    int key = vpc::GetKey(true);
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    vpc::Printf("\n");
    return key;
}
bool IsYes(int key) { return key == 'Y' || key == 'J'; }

// A type-14 command and its answer: the answer's data length (0: none came).
int Service(uint16_t port, uint8_t command, uint8_t (&answer)[kLinkMaxData]) {
    LinkSendFrame(port, kLinkTypeService, 1, &command);
    return LinkReceiveFrame(port, kLinkTypeService, command, nullptr, answer, sizeof answer);
}

// A one-byte answer (ignition state, version, repeat-off flag); 0 when none came.
int ServiceByte(uint16_t port, uint8_t command, bool* answered = nullptr) {
    uint8_t answer[kLinkMaxData] = {};
    const bool got = Service(port, command, answer) >= 2;
    if (answered) *answered = got;
    return got ? answer[1] : 0;
}

int Voltage(uint16_t port) {
    uint8_t answer[kLinkMaxData] = {};
    if (Service(port, SVC_GET_VOLTAGE, answer) < 3) return 0;
    return answer[1] | answer[2] << 8;
}

void SwitchOn(uint16_t port, SwitchOnMethod method) {
    if (method == SwitchOnMethod::ETarn)
        SwitchOnETarn(port);
    else
        SwitchOnTarn(port);
}

// What the E-Tarn ROM has answered during one switch-on: whether anything came at all, and
// the last byte.
struct ETarnAnswers {
    bool ever = false;
    int last = -1;
};

// The E-Tarn ROM's way of answering: while it has never answered, a pause of 2 ms without a
// byte ends the polling; once it has answered, up to 11 pauses are read out (so the ROM and
// its switch-on program get 22 ms a round) and the last byte counts.
int PollETarn(uint16_t port, ETarnAnswers& answers) {
    for (int pause = 0; pause < 11; ++pause) {
        LinkDelayMs(2);
        uint8_t byte = 0;
        if (LinkPortGetByte(port, &byte) == 0) {
            answers.last = byte;
            answers.ever = true;
        } else if (!answers.ever) {
            break;
        }
    }
    return answers.last;
}

// Length, program and XOR, each byte straight into the UART.
bool Upload(uint16_t port, const uint8_t* program, size_t length) {
    uint8_t check = 0;
    for (size_t i = 0; i < length; ++i) check = static_cast<uint8_t>(check ^ program[i]);
    if (LinkPortSendByte(port, static_cast<uint8_t>(length)) != 0) return false;
    for (size_t i = 0; i < length; ++i)
        if (LinkPortSendByte(port, program[i]) != 0) return false;
    return LinkPortSendByte(port, check) == 0;
}

// A byte the phone sent since the last one taken, or -1 when none came.
int TakeByte(uint16_t port) {
    uint8_t byte = 0;
    return LinkPortGetByte(port, &byte) == 0 ? byte : -1;
}

// A text of the phone's 16 bytes, the first `keep` of them.
void CopyText(char* to, const uint8_t* from, size_t keep) {
    std::memcpy(to, from, keep);
    to[keep] = '\0';
}

int ReadIdentity(uint16_t port, uint8_t command, uint32_t address, char* text, size_t keep) {
    text[0] = '\0';
    uint8_t answer[kLinkMaxData] = {};
    for (int i = 0; i < 3; ++i) {
        if (Service(port, command, answer) == 17) {
            CopyText(text, answer + 1, keep);
            return 1;
        }
    }
    for (int i = 0; i < 4; ++i) {
        LinkReadMemory(port, address, 16);
        if (LinkReceiveFrame(port, kLinkTypeSystem, LINK_READ_MEMORY, nullptr, answer, sizeof answer) == 17) {
            CopyText(text, answer + 1, keep);
            return 1;
        }
    }
    return 0;
}

int RepeatOffFlag(uint16_t port) {
    bool answered = false;
    const int flag = ServiceByte(port, SVC_GET_REPEAT_OFF, &answered);
    if (answered) {
        TRACE(TP_REPEAT_OFF_ASKED, flag);
        return flag;
    }
    uint8_t answer[kLinkMaxData] = {};
    LinkReadMemory(port, kRepeatOffAddress, 2);
    int value = 0;
    if (LinkReceiveFrame(port, kLinkTypeSystem, LINK_READ_MEMORY, nullptr, answer, sizeof answer) >= 3)
        value = answer[1] | answer[2] << 8;
    const int bit = (value & 0x80) ? 1 : 0;
    TRACE(TP_REPEAT_OFF_READ, bit);
    return bit;
}

struct PhoneSoftware {
    char model[kModelTextSize] = {};
    char date[kDateTextSize] = {};
    int version = 0;
};

// The software version as the update record keeps it: -1 when the phone did not tell it.
int RecordedVersion(uint16_t port, PhoneStage stage) {
    bool answered = false;
    const int version = ServiceByte(port, SVC_GET_SW_VERSION, &answered);
    RecordPhoneVersion(stage, answered ? version : -1);
    return version;
}

int ReadModelRecorded(uint16_t port, char (&model)[kModelTextSize], uint8_t chipType, PhoneStage stage) {
    const int told = ReadPhoneModel(port, model, chipType);
    RecordPhoneModel(stage, model);
    return told;
}

int ReadDateRecorded(uint16_t port, char (&date)[kDateTextSize], uint8_t chipType, PhoneStage stage) {
    const int told = ReadPhoneSwDate(port, date, chipType);
    RecordPhoneDate(stage, date);
    return told;
}

void ReadVersionAndDate(uint16_t port, uint8_t chipType, const XbiHeader& header, PhoneSoftware& phone) {
    phone.version = RecordedVersion(port, PhoneStage::Before);
    TRACE(TP_CHECK_VERSION, phone.version, static_cast<int>(header.Svn));
    ReadDateRecorded(port, phone.date, chipType, PhoneStage::Before);
    TRACE(TP_CHECK_DATE, phone.date, header.SwDate);
}

// The image appended to the program: no questions, an unfitting update is refused.
int StrictChecks(uint16_t port, const XbiHeader& header) {
    PhoneSoftware phone;
    ReadModelRecorded(port, phone.model, header.ChipType, PhoneStage::Before);
    TRACE(TP_CHECK_MODEL, phone.model, header.MobileName);
    if (!ModelsCompatible(phone.model, header.MobileName)) {
        MsgPrint(kMsgWrongModel, header.MobileName, phone.model);
        return 1;
    }
    phone.version = RecordedVersion(port, PhoneStage::Before);
    TRACE(TP_CHECK_VERSION, phone.version, static_cast<int>(header.Svn));
    if (header.Svn < phone.version) {
        MsgPrint(kMsgOlderVersion, static_cast<unsigned>(header.Svn), static_cast<unsigned>(phone.version));
        return 1;
    }
    ReadDateRecorded(port, phone.date, header.ChipType, PhoneStage::Before);
    TRACE(TP_CHECK_DATE, phone.date, header.SwDate);
    if (ImageIsOlder(header.SwDate, phone.date)) {
        MsgPrint(kMsgOlderDate, header.SwDate, phone.date);
        return 1;
    }
    return 0;
}

// A yes goes on as a questioned update (2), anything else refuses (1).
int Confirm(int& result) {
    const int key = AskKey();
    if (!IsYes(key)) return 1;
    TRACE(TP_CHECK_ACCEPTED, key);
    result = 2;
    return 0;
}

// A separate image file: the technician decides about an unfitting update.
int InteractiveChecks(uint16_t port, const XbiHeader& header) {
    int result = 0;
    PhoneSoftware phone;
    ReadModelRecorded(port, phone.model, header.ChipType, PhoneStage::Before);
    TRACE(TP_CHECK_MODEL, phone.model, header.MobileName);
    if (!ModelsCompatible(phone.model, header.MobileName)) {
        MsgPrint(158, header.MobileName, phone.model);
        if (Confirm(result)) return 1;
    }
    ReadVersionAndDate(port, header.ChipType, header, phone);
    const bool lower = header.Svn < phone.version;
    const bool older = ImageIsOlder(header.SwDate, phone.date) != 0;
    const unsigned imageVersion = header.Svn, phoneVersion = static_cast<unsigned>(phone.version);
    if (lower && older) {
        MsgPrint(159, imageVersion, header.SwDate, phoneVersion, phone.date);
        TRACE(TP_CHECK_LOWER_OLDER);
    } else if (lower) {
        MsgPrint(160, phone.date, phoneVersion, header.SwDate, imageVersion);
        vpc::Printf("\n");
        PrintColour(kColourRed);
        vpc::Printf("%d\n", static_cast<int>(header.Svn));
        PrintColour(kColourReset);
        TRACE(TP_CHECK_LOWER);
    } else if (older) {
        MsgPrint(161, header.SwDate, phone.date);
        TRACE(TP_CHECK_OLDER);
    } else {
        return result;
    }
    MsgPrint(kMsgAreYouSure);
    if (Confirm(result)) return 1;
    return result;
}

void SwitchOff(uint16_t port) {
    PhaseBegin("switch-off");
    const int repeat = RepeatOffFlag(port);
    TRACE(TP_REPEAT_OFF, repeat);
    MsgPrint(206);
    const uint8_t off = SVC_SWITCH_OFF;
    LinkSendFrame(port, kLinkTypeService, 1, &off);
    TRACE(TP_SWITCH_OFF_SENT);
    // A phone with the repeat-off flag may need the command more than once.
    for (;;) {
        DelayMs(500);
        if (LinkCheck(port, 0) != kLinkPingAnswer) break;
        if (repeat) LinkSendFrame(port, kLinkTypeService, 1, &off);
    }
}

} // namespace

int ContactPhone(uint16_t com, uint8_t chipType) {
    const uint16_t port = PortOf(com);
    LinkOpen(port, kLinkRateCode57600, kCheckBufferSize);
    const SwitchOnMethod switchOn = ChipGenerationOf(chipType).contactSwitchOn;
    int pass = 0;
    for (; pass < kContactPasses; ++pass) {
        if (LinkCheck(port, 0) == kLinkPingAnswer) {
            TRACE(TP_PHONE_CONTACT, pass);
            return 0;
        }
        SwitchOn(port, switchOn);
        TRACE(TP_SWITCH_ON, pass);
        if (pass >= 1) vpc::Printf(".");
    }
    LinkClose(port);
    MsgPrint(154);
    MsgPrint(kMsgAreYouSure);
    const int key = AskKey();
    TRACE(TP_CONTACT_DECLINED, pass, key);
    return IsYes(key) ? 2 : 1;
}

int SwitchOnTarn(uint16_t port) {
    if (LinkPortSetRate(port, 19200) != 0 || LinkPortSetParity(port, 'E') != 0) return 0;
    const uint8_t* program = SwitchOnProgramTarn();
    bool prompted = false;
    for (int attempt = 0; attempt < 4 && !prompted; ++attempt) {
        LinkPortDtrOn(port);
        LinkDelayMs(kTarnWaitsMs[attempt]);
        for (int i = 0; i < 25 && !prompted; ++i) {
            LinkPortSendByte(port, kTarnSync);
            for (int poll = 0; poll < 6 && !prompted; ++poll) {
                LinkDelayMs(5);
                prompted = TakeByte(port) == kPrompt;
            }
        }
    }
    bool uploaded = !prompted || Upload(port, program, kSwitchOnTarnLength);
    bool done = false;
    int hold = -1; // the program's ignition hold time; -1: not told
    if (uploaded) {
        LinkDelayMs(100);
        const int low = TakeByte(port);
        LinkDelayMs(100);
        const int high = TakeByte(port);
        LinkDelayMs(100);
        done = TakeByte(port) == kTarnStarted;
        if (low >= 0 && high >= 0) hold = low | high << 8;
        if (done) LinkDelayMs(500);
    }
    LinkDelayMs(80);
    LinkPortDtrOff(port);
    LinkPortSetParity(port, 'N');
    LinkPortSetRate(port, LinkRateValue(LinkRateCode(port)));
    if (done) {
        // A hold time that did not come counts as 0xFFFF does: 128.
        const uint32_t units = hold < 0 || hold == 0xFFFF ? 128u : static_cast<uint32_t>(hold);
        LinkDelayMs(static_cast<uint16_t>(units * 1024u / 1000u));
        LinkPortDtrOff(port);
    }
    return done ? 1 : 0;
}

int SwitchOnETarn(uint16_t port) {
    if (LinkPortSetParity(port, 'E') != 0) return 0;
    LinkPortDtrOn(port);
    LinkDelayMs(190);
    LinkPortDtrOff(port);
    ETarnAnswers answers;
    for (int i = 0; i < 20; ++i) {
        LinkPortSendByte(port, kETarnSync);
        if (PollETarn(port, answers) == kETarnMask) break;
    }
    bool started = false;
    if (Upload(port, SwitchOnProgramETarn(), kSwitchOnETarnLength)) {
        for (int i = 0; i < 20 && !started; ++i) started = PollETarn(port, answers) == kPrompt;
    }
    LinkPortDtrOff(port);
    LinkPortSetParity(port, 'N');
    return started ? 1 : 0;
}

int CheckIgnitionLine(uint16_t port) {
    int active = ServiceByte(port, SVC_GET_IGNITION);
    TRACE(TP_IGNITION_STATE, active);
    if (active) {
        LinkPortDtrOff(port);
        TRACE(TP_IGNITION_DTR_OFF);
        if (ServiceByte(port, SVC_GET_IGNITION)) {
            MsgPrint(155);
            return 1;
        }
    }
    LinkPortDtrOn(port);
    active = ServiceByte(port, SVC_GET_IGNITION);
    LinkPortDtrOff(port);
    if (active) return 0;
    MsgPrint(156);
    return 1;
}

int ReadPhoneModel(uint16_t port, char (&model)[kModelTextSize], uint8_t chipType) {
    return ReadIdentity(port, SVC_GET_MODEL, ModelAddress(ChipGenerationOf(chipType)), model, 16);
}

int ReadPhoneSwDate(uint16_t port, char (&date)[kDateTextSize], uint8_t chipType) {
    return ReadIdentity(port, SVC_GET_SW_DATE, SwDateAddress(ChipGenerationOf(chipType)), date, 8);
}

int CheckPhoneAndSwitchOff(const XbiHeader& header, uint16_t com, int fileMode) {
    const uint16_t port = PortOf(com);
    LinkOpen(port, kLinkRateCode57600, kCheckBufferSize); // may be open still from the contact

    const int voltage = Voltage(port);
    const int threshold = ChipGenerationOf(header.ChipType).voltageThresholdMv;
    TRACE(TP_CHECK_VOLTAGE, voltage, threshold);
    if (voltage < threshold) {
        MsgPrint(157);
        LinkClose(port);
        return 1;
    }
    if (!header.NoIgnitionTest && CheckIgnitionLine(port)) {
        LinkClose(port);
        return 1;
    }
    const int result = fileMode ? InteractiveChecks(port, header) : StrictChecks(port, header);
    if (result == 1) {
        LinkClose(port);
        return 1;
    }
    SwitchOff(port);
    LinkClose(port);
    return result;
}

int WaitForExitText(uint16_t port, char (&text)[kExitTextSize]) {
    int found = 0;
    uint8_t data[kLinkMaxData] = {};
    for (;;) {
        const int n = LinkReceiveFrame(port, kLinkTypeText, 0, nullptr, data, sizeof data);
        if (n == 0) break;
        if (ExitTextIn(data, n, text)) found = 1;
    }
    return found;
}

int ExitTextIn(const uint8_t* data, int n, char (&text)[kExitTextSize]) {
    if (n < 0 || n > static_cast<int>(kLinkMaxData)) return 0;
    char upper[kLinkMaxData + 1] = {};
    for (int i = 0; i < n; ++i) {
        const char c = static_cast<char>(data[i]);
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
    }
    if (!std::strstr(upper, "EXIT")) return 0;
    std::memcpy(text, upper, static_cast<size_t>(n) + 1);
    return 1;
}

int FinalTest(uint16_t com, uint8_t chipType, int fileMode, FinalTestCheck beforeSuccess) {
    const uint16_t port = PortOf(com);
    LinkOpen(port, kLinkRateCode57600, kCheckBufferSize);
    PhaseBegin("switch-on test");
    WaitNotice("the new software to answer", "Ctrl-C ends the run");
    for (int i = 0; i < kFinalSwitchOns; ++i) {
        DelayMs(500);
        SwitchOn(port, ChipGenerationOf(chipType).finalSwitchOn);
        TRACE(TP_SWITCH_ON, i);
    }
    char text[kExitTextSize] = {};
    bool exitText = false, answered = false;
    for (int pass = 0; pass < kFinalPasses && !exitText && !answered; ++pass) {
        TRACE(TP_FINAL_TEST_PASS, pass);
        DelayMs(1000);
        exitText = WaitForExitText(port, text) != 0;
        if (!exitText) answered = LinkCheck(port, 0) == kLinkPingAnswer;
    }
    int result = 0;
    if (exitText) {
        PrintColour(kColourRed);
        if (fileMode) {
            MsgPrint(kMsgNewSwExitText);
            vpc::Printf("%s\n", text);
        } else {
            MsgPrint(kMsgNewSwNotWorking);
        }
        PrintColour(kColourReset);
    } else if (answered) {
        DelayMs(500);
        char date[kDateTextSize] = {};
        const bool dated = ReadDateRecorded(port, date, chipType, PhoneStage::After) != 0;
        if (dated && beforeSuccess && !beforeSuccess(port)) {
            result = kFinalTestWithheld;
        } else if (dated) {
            MsgPrint(kMsgFinalTestOk, date);
            TRACE(TP_FINAL_TEST_OK, date);
            result = 1;
            // For the record of the update: what the new software says it is.
            char model[kModelTextSize] = {};
            ReadModelRecorded(port, model, chipType, PhoneStage::After);
            RecordedVersion(port, PhoneStage::After);
        } else {
            PrintColour(kColourRed);
            MsgPrint(kMsgNewSwNotWorking);
            PrintColour(kColourReset);
            TRACE(TP_FINAL_TEST_FAILED);
        }
    } else {
        PrintColour(kColourRed);
        MsgPrint(kMsgNewSwNotWorking);
        PrintColour(kColourReset);
    }
    DelayMs(100);
    LinkClose(port);
    return result;
}
