// The update software in the phone's RAM: it programs data records into the flash and answers
// the PC's commands, one handler per MI.
#pragma once

#include "phonesim/blocklink.h"

namespace phonesim {

class UpdateSoftware : public FrameHandler {
public:
    UpdateSoftware(Context& c, BlockLink& link) : c_(c), link_(link) {}
    void OnRecord(const Frame& f) override;
    void OnControl(uint8_t mi, const std::vector<uint8_t>& data) override;

private:
    using Data = std::vector<uint8_t>;
    struct Command {
        uint8_t mi;
        size_t minData; // shorter data is answered with error report 0xFF
        void (UpdateSoftware::*run)(const Data& d);
    };
    static const Command kCommands[];

    void FlashCode(const Data& d);
    void SimulateFlash(const Data& d);
    void FlashIds(const Data& d);
    void FlashSize(const Data& d);
    void TestArea(const Data& d);
    void EraseArea(const Data& d);
    void EraseAll(const Data& d);
    void CompressionOn(const Data& d);
    void CompressionOff(const Data& d);
    void LineRate(const Data& d);
    void MapInfoSize(const Data& d);
    void MapInfoData(const Data& d);
    void MapInfoEnd(const Data& d);
    void AckOnly(const Data& d);
    void SwInfo(const Data& d);
    void ReadArea(const Data& d);
    void SplitValues(const Data& d);
    void Eot(const Data& d);
    void Abort(const Data& d);
    void TakeNewIdentity();
    void DamageFlash();

    Context& c_;
    BlockLink& link_;
};

} // namespace phonesim
