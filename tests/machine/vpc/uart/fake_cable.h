// A cable the test holds the other end of: it records what the UART sends and the settings it
// hands over, and offers characters and input lines the test puts in.
#pragma once

#include "vpc/cable.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vpctest {

struct FakeCableState {
    std::mutex m;
    std::vector<uint8_t> sent;
    std::vector<simwire::Line> lines; // every SetLine
    uint8_t outputs = 0;
    uint8_t inputs = 0;
    bool polling = false; // input lines seen only by polling, as on a real serial device
    std::deque<vpc::RxChar> incoming;

    void Offer(uint8_t value, bool parityError = false, bool framingError = false)
    {
        std::lock_guard<std::mutex> lock(m);
        incoming.push_back(vpc::RxChar{value, parityError, framingError, false});
    }
    void SetInputs(uint8_t value)
    {
        std::lock_guard<std::mutex> lock(m);
        inputs = value;
    }
    std::vector<uint8_t> Sent()
    {
        std::lock_guard<std::mutex> lock(m);
        return sent;
    }
    size_t Waiting()
    {
        std::lock_guard<std::mutex> lock(m);
        return incoming.size();
    }
};

class FakeCable : public vpc::Cable {
public:
    explicit FakeCable(std::shared_ptr<FakeCableState> state) : s_(std::move(state)) {}
    void SetLine(const simwire::Line& line) override { Lock l(s_->m); s_->lines.push_back(line); }
    void SetOutputs(uint8_t lines) override { Lock l(s_->m); s_->outputs = lines; }
    uint8_t Inputs() override { Lock l(s_->m); return s_->inputs; }
    bool NeedsPolling() const override { Lock l(s_->m); return s_->polling; }
    bool Send(uint8_t byte) override { Lock l(s_->m); s_->sent.push_back(byte); return true; }
    bool Receive(const simwire::Line&, vpc::RxChar& out) override
    {
        Lock l(s_->m);
        if (s_->incoming.empty()) return false;
        out = s_->incoming.front();
        s_->incoming.pop_front();
        return true;
    }

private:
    using Lock = std::lock_guard<std::mutex>;
    std::shared_ptr<FakeCableState> s_;
};

} // namespace vpctest
