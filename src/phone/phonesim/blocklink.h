// The block protocol from the phone's side: frames FF FF FF N MI data check (control) or
// A2 A1 A0 N data check (data), each answered with ACK or NAK, the phone's own blocks with their
// repetitions, and the faults of the plan at every frame.
#pragma once

#include "phonesim/context.h"

#include <cstdint>
#include <vector>

namespace phonesim {

struct Frame {
    bool control = false;
    uint32_t address = 0;
    std::vector<uint8_t> payload; // control block: MI and data
};

// The program that runs behind the link: the loader or the update software.
class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    // A data record; the handler acknowledges it (BlockLink::AcknowledgeRecord) or reports.
    virtual void OnRecord(const Frame& f) = 0;
    // A control block, already acknowledged.
    virtual void OnControl(uint8_t mi, const std::vector<uint8_t>& data) = 0;
};

class BlockLink {
public:
    explicit BlockLink(Context& c) : c_(c) {}

    // One step: the loader's first block and its answer, or one frame of the PC.
    void Step(FrameHandler& handler);

    // The phone's own block, repeated on NAK; true when the PC acknowledged it.
    bool SendBlock(uint8_t mi, const std::vector<uint8_t>& data);
    void SendError(const std::vector<uint8_t>& codeAndDetails);
    // The answer to the frame in hand (a text fault replaces the first and drops the rest; an
    // answer-data fault gives the first other data).
    bool Answer(uint8_t mi, const std::vector<uint8_t>& data);
    void AcknowledgeRecord();

private:
    enum class FrameResult { Ok, Bad, Timeout, Closed };
    FrameResult ReadFrame(Frame& f, int firstTimeoutMs);
    // After a bad frame: takes in and drops what still comes until the line has been quiet.
    void AwaitQuiet();
    std::vector<uint8_t> BlockFrame(uint8_t mi, const std::vector<uint8_t>& data);
    void SendLoaderStart();
    bool AwaitLoaderStartAnswer();
    void SendText(const Fault& f);
    void SendStray(); // the stray character of this frame's answer, once

    Context& c_;
    const Fault* textInstead_ = nullptr; // this frame's answer (or ACK) is replaced by a text
    const Fault* answerData_ = nullptr;  // this frame's first answer carries other data
    bool answered_ = false;
    const Fault* stray_ = nullptr;       // a stray character goes out in front of this frame's answer
};

} // namespace phonesim
