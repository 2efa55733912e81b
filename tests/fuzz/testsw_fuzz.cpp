// A TEST_SW record file: read whole into the buffer and checked record by record.
#include <vector>

#include "fuzz_target.h"
#include "xbi/xbifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& name = fuzz::ScratchFile(data, size);
    XbiReaderReset();
    const uint16_t bufferSize = 2048;
    std::vector<uint8_t> buffer(bufferSize);
    uint32_t bytes = 0, records = 0;
    ReadRecordFile(&bytes, &records, buffer.data(), bufferSize, kXbiRecordReserve, name.c_str());
    if (bytes > bufferSize) fuzz::Fail("records past the buffer");
    // The record check on its own, over every offset of the input.
    for (size_t at = 0; at < size; ++at) {
        const uint16_t n = CheckDataRecord(data + at, static_cast<uint32_t>(size - at));
        if (n > size - at) fuzz::Fail("record longer than the bytes looked at");
    }
    return 0;
}
