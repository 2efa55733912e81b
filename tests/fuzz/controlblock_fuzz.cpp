// The phone's control blocks as the PC receives them, one after the other from the byte stream;
// the input's first byte k (not 0) makes every k-th byte one that did not come in time. What a
// block gives is checked against its bytes: the length it announced, the data, the check byte;
// then it goes to what reads fields of the phone's answers without ending the run: the report of
// the phone's error and the statistics of the final answer.
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "sendrec/sendrec.h"
#include "update/bootfunc.h"
#include "update/completion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t missingEvery = data[0] % 32;
    ++data;
    --size;
    std::vector<int16_t> stream;
    for (size_t i = 0; i < size; ++i) {
        if (missingEvery && (i + 1) % missingEvery == 0) stream.push_back(-1);
        stream.push_back(data[i]);
    }
    size_t at = 0;
    while (at < stream.size()) {
        std::vector<uint8_t> answer(kAnswerBufferSize); // exactly the room of an answer
        ControlBlockReader reader(answer.data());
        const size_t start = at; // the first lead byte was taken before
        ControlBlockReader::Step step = ControlBlockReader::Step::More;
        bool header = false;
        while (at < stream.size()) {
            step = reader.Feed(stream[at++]);
            if (step == ControlBlockReader::Step::Header) header = true;
            if (step != ControlBlockReader::Step::More && step != ControlBlockReader::Step::Header &&
                step != ControlBlockReader::Step::Data)
                break;
        }
        if (static_cast<size_t>(reader.Position()) != 1 + at - start - (step == ControlBlockReader::Step::Cut))
            fuzz::Fail("position is not the bytes taken");
        if (step == ControlBlockReader::Step::TooLong && reader.DataLength() <= kMaxBlockData)
            fuzz::Fail("a block that fits refused as too long");
        if (step != ControlBlockReader::Step::Ok) continue;
        // Lead, lead, N, MI, data, check: all of them bytes that came.
        const size_t length = at - start;
        const uint8_t dataLength = reader.DataLength();
        if (!header || dataLength > kMaxBlockData || length != 5u + dataLength)
            fuzz::Fail("block length differs from what it announced");
        uint8_t check = 0xFF;
        for (size_t i = start; i + 1 < at; ++i) check ^= static_cast<uint8_t>(stream[i]);
        if (stream[start] != kLeadByte || stream[start + 1] != kLeadByte || check != stream[at - 1])
            fuzz::Fail("a block with a wrong lead or check byte taken");
        if (answer[0] != stream[start + 3] || answer[1] != static_cast<uint8_t>(stream[start + 2] - 1))
            fuzz::Fail("MI or length not the block's");
        for (uint8_t i = 0; i < dataLength; ++i)
            if (answer[2 + i] != stream[start + 4 + i]) fuzz::Fail("data not the block's");
        // As the error handler reads a report: its code, then the details.
        ShowMobileError(dataLength ? answer[2] : 0, dataLength, answer.data() + 3);
        ShowStatistics(answer.data());
    }
    return 0;
}
