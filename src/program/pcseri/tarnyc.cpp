#include "pcseri/tarnyc.h"

#include <cstdio>
#include <cstdlib>

#include "blockproto/blockproto.h"
#include "chips/chips.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/trace.h"
#include "images/tarn_blocks.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

namespace {

constexpr const char* kModule = "pcseri\\tarnyc";

constexpr uint8_t kWakeByte = 0x00;
constexpr uint8_t kPrompt = 0xA5;
constexpr int kEsc = 27;

// The ignition pulse changes its length from round to round, walking through the table
// from its middle.
constexpr uint16_t kPulseMs[] = {200, 205, 210, 215, 220, 225};
constexpr int kPulseCount = sizeof kPulseMs / sizeof kPulseMs[0];
constexpr int kFirstPulse = 2;
constexpr int kWakeBytesPerPulse = 8;
constexpr int kPollsPerWakeByte = 6;
constexpr uint16_t kPollMs = 5;
constexpr uint16_t kBetweenPulsesMs = 500;
constexpr uint16_t kBetweenAttemptsMs = 200;
constexpr uint16_t kAttempts = 4;
// Between two looks for the prompt that has no time-out: the wait costs no core.
constexpr uint16_t kPromptPollMs = 1;
// What a wake-up returns when the cable went away under it (beside 1 awake, 0 ESC).
constexpr uint16_t kWakeCableLost = 2;

// Which entries hold a block read from a file, and the memory it was read into.
struct FileBlocks {
    uint16_t fromFile[kBootBlockEntries] = {};
    uint8_t* memory[kBootBlockEntries] = {};
};
FileBlocks g_files;

void FreeFileBlocks(BootBlock* list) {
    for (int i = 0; i < kBootBlockEntries; ++i) {
        if (!g_files.fromFile[i]) continue;
        std::free(g_files.memory[i]);
        g_files.memory[i] = nullptr;
        g_files.fromFile[i] = 0;
        if (list) list[i].data = nullptr;
    }
}

struct BlockSet {
    TarnBlockId blocks[4];
    uint16_t tracePoint;
};

BlockSet ChooseSet(uint16_t doubleRate, uint16_t asicType, uint16_t bootBox, BootBlockSet blocks) {
    const bool vessa = asicType == 1;
    if (blocks == BootBlockSet::Tarn) {
        const TarnBlockId first = vessa ? TarnBlockId::Tarn1Vessa : TarnBlockId::Tarn1Orlen;
        const TarnBlockId last = doubleRate ? TarnBlockId::Tarn4Double : TarnBlockId::Tarn4Normal;
        const uint16_t tp = vessa ? (doubleRate ? TP_BOOT_SET_TARN_VESSA_DOUBLE : TP_BOOT_SET_TARN_VESSA)
                                  : (doubleRate ? TP_BOOT_SET_TARN_ORLEN_DOUBLE : TP_BOOT_SET_TARN_ORLEN);
        return {{first, TarnBlockId::Tarn2, TarnBlockId::Tarn3, last}, tp};
    }
    const TarnBlockId first = vessa ? TarnBlockId::HiTarn1Vessa : TarnBlockId::HiTarn1Orlen;
    TarnBlockId last;
    uint16_t tp;
    if (doubleRate) {
        last = TarnBlockId::HiTarn4Fast;
        tp = vessa ? TP_BOOT_SET_HITARN_VESSA_FAST : TP_BOOT_SET_HITARN_ORLEN_FAST;
    } else if (bootBox == 1) {
        last = TarnBlockId::HiTarn4Normal;
        tp = vessa ? TP_BOOT_SET_HITARN_VESSA : TP_BOOT_SET_HITARN_ORLEN;
    } else {
        last = TarnBlockId::HiTarn4TraceCable;
        tp = vessa ? TP_BOOT_SET_HITARN_VESSA_TRACECABLE : TP_BOOT_SET_HITARN_ORLEN_TRACECABLE;
    }
    return {{first, TarnBlockId::HiTarn2, TarnBlockId::HiTarn3, last}, tp};
}

// Up to six looks, 5 ms apart, for the prompt; other bytes are passed over.
bool PromptWithin30Ms(uint16_t port) {
    for (int poll = 0; poll < kPollsPerWakeByte; ++poll) {
        DelayMs(kPollMs);
        if (ComGetByte(port) == kPrompt) return true;
    }
    return false;
}

enum class Walk { Taken, Failed, PhoneBlock, CableLost };

// Sends the blocks in list order; after each but the last the ROM must prompt.
Walk SendBlocks(uint16_t port, const BootBlock* list, uint16_t count) {
    uint16_t sent = 0;
    for (int i = 0; i < kBootBlockEntries; ++i) {
        if (!list[i].present) continue;
        // What is waiting came before the block went out (a prompt for a second wake-up byte,
        // say) and cannot be its prompt.
        ComFlushInput(port);
        SendBootBlock(port, list[i].data, list[i].length);
        if (++sent >= count) continue;
        int16_t answer;
        for (;;) {
            if (EscapePressed())
                ReportAndExit(kModule, __LINE__, kReportInternal, kExitBootEscBlocks, MsgText(123));
            answer = ComGetByte(port);
            if (answer >= 0) break;
            if (ComCableLost(port)) return Walk::CableLost;
            DelayMs(kPromptPollMs);
        }
        if (answer == kPrompt) {
            TRACE(TP_FRAME_ACK, static_cast<int>(answer));
        } else if (answer == kLeadByte) {
            TRACE(TP_FRAME_FF);
            return Walk::PhoneBlock;
        } else {
            TRACE(TP_BOOT_BAD_PROMPT, static_cast<int>(answer));
            return Walk::Failed;
        }
    }
    return Walk::Taken;
}

} // namespace

uint16_t SelectBootBlocks(BootBlock* list, uint16_t entries, const BootFileEntry* files, uint16_t doubleRate,
                          uint16_t asicType, uint16_t bootBox, uint16_t chipType) {
    FreeFileBlocks(nullptr);
    for (uint16_t i = 0; i < entries; ++i) list[i] = BootBlock{};
    const BootBlockSet blocks = ChipGenerationOf(chipType).bootBlocks;
    if (blocks == BootBlockSet::None) return 0; // the E-Tarn generation boots through the service link

    const BlockSet set = ChooseSet(doubleRate, asicType, bootBox, blocks);
    TRACE(set.tracePoint);
    uint16_t count = 0;
    for (uint16_t i = 0; i < entries && i < kBootBlockEntries; ++i) {
        BootBlock& entry = list[i];
        if (files && i < kBootFileEntries && files[i].given) {
            entry.name = files[i].name ? files[i].name : "";
            TRACE(TP_BOOT_FILE, entry.name);
            g_files.memory[i] = LoadBootFile(&entry);
            g_files.fromFile[i] = 1;
            entry.present = 1;
            ++count;
        } else if (i < 4) {
            const BuiltinBootBlock& b = TarnBuiltinBlock(set.blocks[i]);
            entry.name = b.name;
            entry.data = b.data;
            entry.length = b.length;
            entry.present = 1;
            TRACE(TP_BOOT_BUILTIN, entry.name);
            ++count;
        }
    }
    return count;
}

void SendBootBlock(uint16_t port, const uint8_t* data, uint16_t length) {
    ComPutByte(port, static_cast<uint8_t>(length & 0xFF));
    uint8_t check = 0;
    for (uint16_t i = 0; i < length; ++i) {
        ComPutByte(port, data[i]);
        check ^= data[i];
    }
    ComPutByte(port, check);
}

uint16_t WakeUpAutomatic(uint16_t port) {
    int pulse = kFirstPulse;
    DelayMs(kBetweenPulsesMs);
    for (;;) {
        TRACE(TP_WAKE_PULSE, static_cast<int>(kPulseMs[pulse]));
        ComSetDtr(port, 1);
        DelayMs(kPulseMs[pulse]);
        ComSetDtr(port, 0);
        for (int sent = 1; sent <= kWakeBytesPerPulse; ++sent) {
            ComPutByte(port, kWakeByte);
            if (sent < kWakeBytesPerPulse && PromptWithin30Ms(port)) return 1;
        }
        if (EscapePressed()) return 0;
        if (ComCableLost(port)) return kWakeCableLost;
        DelayMs(kBetweenPulsesMs);
        pulse = (pulse + 1) % kPulseCount;
    }
}

uint16_t WakeUpManual(uint16_t port) {
    TRACE(TP_WAKE_MANUAL);
    for (;;) {
        ComPutByte(port, kWakeByte);
        if (PromptWithin30Ms(port)) {
            TRACE(TP_FRAME_ACK, static_cast<int>(kPrompt));
            return 1;
        }
        if (EscapePressed()) return 0;
        if (ComCableLost(port)) return kWakeCableLost;
    }
}

uint16_t EscapePressed() {
    vpc::Regs r;
    r.ax = 0x0B00; // is a key waiting?
    vpc::Int21(r);
    if (r.al() == 0) return 0;
    r = vpc::Regs{};
    r.ax = 0x0800; // read it without echo
    vpc::Int21(r);
    if (r.al() != kEsc) return 0;
    TRACE(TP_ESCAPE);
    return 1;
}

uint8_t* LoadBootFile(BootBlock* entry) {
    const char* name = entry->name ? entry->name : "";
    vpc::File* f = vpc::FOpen(name, "rb");
    if (!f) ReportAndExit(kModule, __LINE__, kReportInternal, kExitBootFileNotFound, MsgText(kMsgFileNotFound), name);
    long size = -1;
    if (vpc::FSeek(f, 0, SEEK_END) == 0) size = vpc::FTell(f);
    if (size < 0 || vpc::FSeek(f, 0, SEEK_SET) != 0) {
        vpc::FClose(f);
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitBootFileUnreadable, MsgText(kMsgFileReadProblems), name);
    }
    if (size > kBootFileMaxSize) {
        vpc::FClose(f);
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitBootFileTooLarge, MsgText(129), name);
    }
    // An empty block is no block: its length byte 0 and check byte 0 are nothing a boot ROM
    // answers, and the wait for the prompt would never end.
    if (size == 0) {
        vpc::FClose(f);
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitBootFileUnreadable, MsgText(kMsgFileReadProblems), name);
    }
    auto* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!data) {
        vpc::FClose(f);
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitBootFileNoMemory, MsgText(127), name);
    }
    long got = 0;
    for (int c; got < size && (c = vpc::FGetc(f)) != EOF;) data[got++] = static_cast<uint8_t>(c);
    vpc::FClose(f);
    if (got < size) {
        std::free(data);
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitBootFileUnreadable, MsgText(kMsgFileReadProblems), name);
    }
    entry->data = data;
    entry->length = static_cast<uint16_t>(size);
    return data;
}

uint16_t TarnBoot(uint16_t port, BootBlock* list, uint16_t count, uint16_t manual) {
    uint16_t attempts = 0;
    uint16_t result = kTarnBootFailed;
    for (;;) {
        const uint16_t awake = manual == 1 ? WakeUpManual(port) : WakeUpAutomatic(port);
        if (!awake) ReportAndExit(kModule, __LINE__, kReportInternal, kExitBootEscWakeUp, MsgText(122));
        // A cable gone under the boot: the phone is as silent as one that never answers, and
        // the wait for the loader that follows ends the run as it ends then.
        const Walk walk = awake == kWakeCableLost ? Walk::CableLost : SendBlocks(port, list, count);
        if (walk == Walk::CableLost) {
            result = kTarnBootTaken;
            break;
        }
        if (walk == Walk::PhoneBlock) {
            result = kTarnBootPhoneBlock;
            break;
        }
        if (walk == Walk::Taken) {
            vpc::Printf("....");
            TRACE(TP_BOOT_BLOCKS_SENT);
            result = kTarnBootTaken;
            break;
        }
        DelayMs(kBetweenAttemptsMs);
        ++attempts;
        TRACE(TP_BOOT_ATTEMPT_FAILED, static_cast<int>(attempts));
        if (attempts >= kAttempts) break;
    }
    FreeFileBlocks(list);
    return result;
}

void TarnBootReset() {
    FreeFileBlocks(nullptr);
}

const StateResetEntry kStateReset(&TarnBootReset);
