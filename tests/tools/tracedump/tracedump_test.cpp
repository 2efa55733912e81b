// The trace reader on records the trace facility wrote, and on damaged and cut input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/serialtrace.h"
#include "console/trace.h"
#include "decode.h"
#include "trace_fixture.h"
#include "vpc/vpc.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

class TracedumpTest : public tracefix::TraceFileTest {
protected:
    TracedumpTest() : TraceFileTest("foundation_dump_") {}
    // The bytes of a trace file holding what the writes wrote, with every group and level let through.
    Bytes Written(void (*writes)()) {
        return Traced([writes] {
            TraceSetFilter(0xFF, 9);
            writes();
        });
    }
};

void SomeRecords() {
    TRACE(TP_EXIT_CODE, 220);
    TRACE(TP_PROCESSOR, "Pentium Pro", 1.5);
    TRACE(TP_LINK_COUNTERS, uint32_t{70000}, uint32_t{3});
    const uint8_t block[] = {0x02, 0x21, 0xAB};
    TraceRawBlock(TP_CONTROL_BLOCK, sizeof block, block);
    TRACE(TP_FRAME_HEAD, 'A', 0x01, 'z', 0xFF);
}

const Lines kSomeRecords = {
    "0101 [01] program ends with exit code: 220",
    "0108 [01] processor (class, MHz estimate): \"Pentium Pro\" 1.5",
    "020D [02] NAK and rubbish counters at program end: 70000 3",
    "021D [02] control block sent (count, MI, data; raw): 02 21 AB",
    "020E [02] frame head (first four bytes): 'A' 0x01 'z' 0xFF",
};

TEST_F(TracedumpTest, DecodesWhatTheProgramWrote) {
    const Bytes bytes = Written(SomeRecords);
    EXPECT_FALSE(tracedump::LooksLikeSerialStream(bytes.data(), bytes.size()));
    EXPECT_EQ(tracedump::DecodeTraceFile(bytes.data(), bytes.size()), kSomeRecords);
}

TEST_F(TracedumpTest, CutFileKeepsTheWholeRecordsBeforeTheCut) {
    const Bytes bytes = Written(SomeRecords);
    for (size_t cut : {size_t{1}, size_t{3}, size_t{5}}) {
        SCOPED_TRACE(cut);
        const Lines lines = tracedump::DecodeTraceFile(bytes.data(), bytes.size() - cut);
        ASSERT_EQ(lines.size(), kSomeRecords.size());
        EXPECT_EQ(Lines(lines.begin(), lines.end() - 1), Lines(kSomeRecords.begin(), kSomeRecords.end() - 1));
        EXPECT_NE(lines.back().find("cut record"), std::string::npos) << lines.back();
    }
}

TEST_F(TracedumpTest, DamagedAndUnknownRecordsAreReportedAndSkipped) {
    const Bytes bytes = {
        0x01, 0x01, 0x03, 0x00, 0xDC, 0x00, 0x00,       // exit code with a byte too many
        0x08, 0x01, 0x02, 0x00, 0x1B, 0x18,             // a string without its NUL
        0xEE, 0x7F, 0x01, 0x00, 0x42,                   // no such trace point
        0x01, 0x01, 0x02, 0x00, 0x07, 0x00,             // and a good one after them
    };
    const Lines lines = tracedump::DecodeTraceFile(bytes.data(), bytes.size());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("damaged record"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("damaged record"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "7FEE [7F] unknown trace point, 1 bytes: 42");
    EXPECT_EQ(lines[3], "0101 [01] program ends with exit code: 7");
}

Lines DecodeJson(bool serial, const Bytes& bytes) {
    Lines lines;
    tracedump::StreamDecoder decoder(serial, true);
    const auto emit = [&](const std::string& line) { lines.push_back(line); };
    decoder.Feed(bytes.data(), bytes.size(), true, emit);
    return lines;
}

// The same records as JSON: numbers as numbers (a byte too), strings quoted, raw blocks as bytes.
TEST_F(TracedumpTest, JsonLinesCarryTheValuesTyped) {
    const Lines expected = {
        R"j({"offset":0,"id":"0101","group":1,"meaning":"program ends with exit code","values":[220]})j",
        R"j({"offset":6,"id":"0108","group":1,"meaning":"processor (class, MHz estimate)","values":["Pentium Pro",1.5]})j",
        R"j({"offset":30,"id":"020D","group":2,"meaning":"NAK and rubbish counters at program end","values":[70000,3]})j",
        R"j({"offset":42,"id":"021D","group":2,"meaning":"control block sent (count, MI, data; raw)","bytes":"02 21 AB"})j",
        R"j({"offset":49,"id":"020E","group":2,"meaning":"frame head (first four bytes)","values":[65,1,122,255]})j",
    };
    EXPECT_EQ(DecodeJson(false, Written(SomeRecords)), expected);
}

// What is no record, in JSON too: damaged, unknown, cut, skipped and EMV records.
TEST_F(TracedumpTest, JsonLinesNameWhatIsNoRecord) {
    const Bytes file = {
        0x01, 0x01, 0x03, 0x00, 0xDC, 0x00, 0x00, // exit code with a byte too many
        0xEE, 0x7F, 0x01, 0x00, 0x42,             // no such trace point
        0x01, 0x01, 0x02, 0x00, 0x07,             // cut
    };
    const Lines fileLines = {
        R"j({"offset":0,"id":"0101","group":1,"meaning":"program ends with exit code","damaged":true,"bytes":"DC 00 00"})j",
        R"j({"offset":7,"id":"7FEE","group":127,"unknown":true,"bytes":"42"})j",
        R"j({"offset":12,"cut":"payload","got":1,"wanted":2})j",
    };
    EXPECT_EQ(DecodeJson(false, file), fileLines);
    const Bytes stream = {
        0x06, 0x30, 0xE8, 0x03, 0x03, 0x00, 0xDE, // EMV: 1000 blocks, 3 failed
        0x11, 0x22,                               // line noise
        0xB6, 0x6B, 0xB6, 0x01, 0x01, 0x02, 0x00, 0xDC, 0x00,
    };
    const Lines streamLines = {
        R"j({"offset":0,"emv":"EMV blocks sent, failed: 1000 3"})j",
        R"j({"offset":7,"skipped":2})j",
        R"j({"offset":9,"id":"0101","group":1,"meaning":"program ends with exit code","values":[220]})j",
    };
    EXPECT_EQ(DecodeJson(true, stream), streamLines);
}

TEST_F(TracedumpTest, SerialStreamWithEmvRecordsAndNoise) {
    const Bytes bytes = {
        0xB6, 0x6B, 0xB6, 0x01, 0x01, 0x02, 0x00, 0xDC, 0x00, // a trace record
        0x06, 0x30, 0xE8, 0x03, 0x03, 0x00, 0xDE,             // EMV: 1000 blocks, 3 failed
        0x11, 0x22,                                           // line noise
        0x02, 0x10, 0x12,                                     // EMV marker 0x10
        0x03, 0x40, 0x01, 0x00,                               // EMV end with a wrong check
        0xB6, 0x6B, 0xB6, 0x01, 0x01, 0x02, 0x00, 0x00,       // cut record
    };
    ASSERT_TRUE(tracedump::LooksLikeSerialStream(bytes.data(), bytes.size()));
    const Lines lines = tracedump::DecodeSerialStream(bytes.data(), bytes.size());
    const Lines expected = {
        "0101 [01] program ends with exit code: 220",
        "EMV blocks sent, failed: 1000 3",
        "offset 16: 2 bytes skipped",
        "EMV image named",
        "offset 21: 4 bytes skipped",
        "offset 25: cut record 0101 (1 of 2 payload bytes)",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(TracedumpTest, EveryPrefixOfAStreamDecodesWithoutHarm) {
    Bytes stream;
    const Bytes file = Written(SomeRecords);
    // Rebuild the file's records as a serial stream.
    for (size_t at = 0; at + 4 <= file.size();) {
        const size_t n = 4 + (file[at + 2] | file[at + 3] << 8);
        stream.insert(stream.end(), kTraceSerialLead, kTraceSerialLead + 3);
        stream.insert(stream.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
        at += n;
    }
    EXPECT_EQ(tracedump::DecodeSerialStream(stream.data(), stream.size()), kSomeRecords);
    for (size_t size = 0; size < stream.size(); ++size) {
        const Lines lines = tracedump::DecodeSerialStream(stream.data(), size);
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], kSomeRecords[i]) << "prefix " << size;
    }
}

// Fed in chunks of any size, as a pipe delivers them, a stream decodes to the same lines as
// read whole: the rubbish counts and the offsets too.
TEST_F(TracedumpTest, ChunksDecodeAsTheWholeDoes) {
    const Bytes file = Written(SomeRecords);
    Bytes stream;
    for (size_t at = 0; at + 4 <= file.size();) {
        const size_t n = 4 + (file[at + 2] | file[at + 3] << 8);
        stream.insert(stream.end(), {0x00, 0x13, 0x37}); // rubbish between the records
        stream.insert(stream.end(), kTraceSerialLead, kTraceSerialLead + 3);
        stream.insert(stream.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
        at += n;
    }
    stream.resize(stream.size() - 1); // the last record cut
    for (const bool serial : {false, true}) {
        const Bytes& input = serial ? stream : file;
        const Lines whole = serial ? tracedump::DecodeSerialStream(input.data(), input.size())
                                   : tracedump::DecodeTraceFile(input.data(), input.size());
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{300}}) {
            Lines lines;
            tracedump::StreamDecoder decoder(serial);
            const auto emit = [&](const std::string& line) { lines.push_back(line); };
            for (size_t at = 0; at < input.size(); at += chunk)
                decoder.Feed(input.data() + at, std::min(chunk, input.size() - at), false, emit);
            decoder.Feed(nullptr, 0, true, emit);
            EXPECT_EQ(lines, whole) << (serial ? "serial" : "file") << ", chunks of " << chunk;
        }
    }
}

} // namespace
