// An image file: the search for the image (plain or appended), the header, then every data
// record block by block, as a run reads them.
#include <vector>

#include "fuzz_target.h"
#include "xbi/xbifile.h"
#include "xbi/xbiheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& name = fuzz::ScratchFile(data, size);
    XbiReaderReset();
    uint16_t embedded = 0;
    ReadKennung(name.c_str(), &embedded);
    uint32_t length = 0;
    ReadXbiLength(name.c_str(), &length);
    XbiHeader header;
    uint32_t headerLength = 0;
    ReadXbiHeader(&headerLength, &header, name.c_str());
    FreeHeaderLists(&header);
    if (InitFileInfo(name.c_str()) != kFileInfoOk) return 0;
    // A small buffer, so that records straddle the block ends.
    const uint16_t bufferSize = 300;
    std::vector<uint8_t> buffer(bufferSize);
    uint16_t more = 1;
    for (int block = 0; more && block < 100000; ++block) {
        uint16_t bytes = 0, records = 0;
        if (ReadDataBlock(&more, &bytes, &records, name.c_str(), buffer.data(), bufferSize,
                          kXbiRecordReserve, nullptr) != kDataBlockOk)
            break;
        if (bytes > bufferSize) fuzz::Fail("block longer than the buffer");
    }
    return 0;
}
