// The E-Tarn boot loader's answers as the PC receives them, one after the other from the byte
// stream: taken as long as the answer's own length says, then read as its first block and as
// the answer after block 2, into a text of the size the boot keeps.
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "pcseri/etarn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        std::vector<uint8_t> answer(kETarnAnswerSize); // exactly the room of an answer
        int count = 0;
        while (at < size && count < ETarnAnswerLength(answer.data(), count)) answer[count++] = data[at++];
        const int length = ETarnAnswerLength(answer.data(), count);
        if (count > kETarnAnswerSize || length > kETarnAnswerSize || count > length)
            fuzz::Fail("answer longer than its room or its length");
        ETarnLoaderStarted(answer.data(), count);
        std::vector<char> text(kETarnTextSize, '\x7F');
        const uint8_t r = ETarnAnswerAfterBlock2(answer.data(), count, text.data(), text.size());
        if (r != kETarnOk && r != kETarnTimeout && !std::memchr(text.data(), '\0', text.size()))
            fuzz::Fail("text without its end");
    }
    return 0;
}
