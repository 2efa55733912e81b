#include "update/update.h"

#include "blockproto/blockproto.h"
#include "chips/chips.h"
#include "console/messages.h"
#include "update/bootfunc.h"
#include "update/completion.h"
#include "update/erase.h"
#include "update/flashid.h"
#include "options/options.h"
#include "switchon/readback.h"
#include "sendrec/sendrec.h"
#include "update/swinfo.h"
#include "update/transfer.h"
#include "vpc/vpc.h"
#include "console/progress.h"

namespace {

constexpr uint16_t kCompressed = 3;
constexpr uint16_t kSwTypeSplitOnly = 4, kSwTypeSplit = 5, kSwTypeDifference = 6;
constexpr uint8_t MI_UPDATE_DONE = 0x00; // the statistics, in answer to the final MI_EOT

bool Split(const XbiHeader& h) { return h.SwType == kSwTypeSplitOnly || h.SwType == kSwTypeSplit; }

void Exchange(const UpdateRun& u, FailureHandler failure, uint8_t expected, uint16_t sendResult, uint16_t wait) {
    ExchangeControlBlock(u.port, u.answer, MobileErrorHandler, failure, expected, sendResult, wait);
}

// A transfer into which the phone broke with a block that is not an error report (an error
// report has ended the run already): what was not sent yet is still unsent.
void ExchangeTransfer(const UpdateRun& u, FailureHandler failure, uint16_t sendResult) {
    Exchange(u, failure, MI_NONE_EXPECTED, sendResult, 0);
    if (sendResult == kSendPhoneBlock) failure(kSendInterrupted);
}

void SoftwareInformation(const UpdateRun& u) {
    const XbiHeader& h = *u.header;
    const bool packaged = !GetFileMode() && ChipGenerationOf(h.ChipType).packagedSwInfo;
    const bool difference = GetFileMode() && h.SwType == kSwTypeDifference;
    if (!packaged && !difference) return;
    Exchange(u, HandlerI, MI_SW_INFO, RequestSwInfo(u.port), 3);
    if (packaged)
        CheckSwInfo(&h, SwInfoRecord(u.answer, kSwInfoRecordBytes));
    else
        CheckDiffBase(&h, SwInfoRecord(u.answer, kDiffBaseRecordBytes));
}

void Complete(const UpdateRun& u) {
    const XbiHeader& h = *u.header;
    PhaseBegin("stamp");
    if (Split(h)) {
        Exchange(u, HandlerP, MI_SPLIT_VALUES_DONE, SendSplitValues(u.port, &h), 10);
        return;
    }
    ExchangeTransfer(u, HandlerD, SendDateStamp(u.port, h.StampAddress));
    if (u.noPatch) {
        vpc::Printf("\nNo BOOT-GOOD-Patch started -> Mobile can not work ! \n");
        SendAbort(u.port);
        return;
    }
    Exchange(u, HandlerP, MI_UPDATE_DONE, SendEot(u.port), 10);
    // The statistics come only with the phone's own answer; a text in its place leaves open
    // whether the new software was marked good.
    if (u.answer[0] != MI_UPDATE_DONE) HandlerP(0);
    ShowStatistics(u.answer);
}

} // namespace

void RunUpdateSteps(const UpdateRun& u) {
    const XbiHeader& h = *u.header;
    PhaseBegin("update software");
    ExchangeTransfer(u, HandlerT, SendUpdateSoftware(u.port, u.updateDivisor, u.updateSoftware,
                                                     u.settings->TestSwGiven));
    Exchange(u, HandlerE1, MI_TSW_EOT_DONE, SendEot(u.port), 3);
    if (h.AddMapInfoComplete) SendAddMapInfo(u.port, h.AddMapInfo, h.AddMapInfoSize);
    PhaseBegin("erase"); // the flash identified, its areas tested and erased
    IdentifyFlash(u.port, u.answer, *u.settings, h);
    AdaptHostTimings(u.port, u.hostClass);
    SoftwareInformation(u);
    if (Split(h)) CheckSplitId(u.port, &h, u.answer);
    if (h.SwType != kSwTypeSplitOnly) EraseFlash(u.port, h.LocaterList);
    Exchange(u, HandlerL, MI_NONE_EXPECTED, SendAlignmentType(u.port, h.AlignmentType), 0);
    if (h.Compression == kCompressed) {
        SendLineRate(u.port, u.settings->Baudrate);
        Exchange(u, HandlerC, MI_COMPRESSION_ACCEPTED, SwitchCompressionOn(u.port, &h), 3);
        CheckCompressionAnswer(u.port, u.answer);
        SetCompressionDisplay(1, h.CompWord2);
    }
    uint32_t position = 0;
    PhaseBegin("records");
    ExchangeTransfer(u, HandlerM, SendMobileSoftware(u.port, &position, u.imagePath, h.SwType, u.dataRecordCount));
    if (h.Compression == kCompressed) Exchange(u, HandlerC, MI_NONE_EXPECTED, SwitchCompressionOff(u.port), 0);
    Complete(u);
    PrepareReadBack(u.imagePath, h.Compression, u.settings->Baudrate); // only with /verify
    FinishUpdate(u.port, u.settings->SwitchOn, h.ChipType);
}
