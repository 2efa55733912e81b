// The phone simulator driven by a scripted PC over a real simwire socket.
#include "helpers.h"
#include "pc_side.h"
#include "scratch.h"

#include "phonesim/faults.h"
#include "phonesim/flash.h"
#include "phonesim/options.h"
#include "phonesim/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using pcside::Block;
using pcside::Pc;
using Bytes = std::vector<uint8_t>;
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// A phone-side blob as the program carries it: tag, NUL, filler.
Bytes Blob(const std::string& tag, size_t length) {
    // The filler starts right after the NUL and is the tag repeated with a rising offset, taken
    // modulo 256. Blob("SWON TARN", 66) gives 9 tag bytes, the NUL and 56 filler bytes. The tag
    // must not be empty when filler is needed, as the index is taken modulo its size.
    Bytes b(tag.begin(), tag.end());
    b.push_back(0);
    for (size_t i = 0; b.size() < length; ++i) b.push_back(static_cast<uint8_t>(tag[i % tag.size()] + i));
    // This matters only when the tag and its NUL are already longer than the length: the blob is
    // then cut, possibly through the tag.
    b.resize(length);
    return b;
}

// Wraps data the way the boot ROM takes it: one length byte, the data, and the XOR of the data
// alone, without the length. {1, 2, 4} becomes {3, 1, 2, 4, 7}. The length has to fit one byte, so
// data may hold at most 255 bytes; the longest block used here has 254.
Bytes BootBlock(const Bytes& data) {
    Bytes f;
    f.reserve(data.size() + 2);
    f.push_back(static_cast<uint8_t>(data.size()));
    uint8_t x = 0;
    for (uint8_t c : data) {
        f.push_back(c);
        x ^= c;
    }
    f.push_back(x);
    return f;
}

class PhoneSimTest : public ::testing::Test {
protected:
    void TearDown() override { StopPhone(); }

    // With clocked set, the phone's own times run on clock_, which moves only by Advance.
    // pcLine: the PC's line from its greeting on (a loader talks right after it).
    void StartPhone(const KeyValues& options, bool clocked = false,
                    const simwire::Line& pcLine = simwire::Line{9600, 8, 'N', 1}) {
        // The phone before this one used the same socket path and the same dump and event files,
        // so it must be gone before a new one listens.
        StopPhone();
        phonesim::Options o;
        o.listen = "unix:" + dir_ + "/phone.sock";
        o.flashDump = dir_ + "/flash.txt";
        o.events = dir_ + "/events.jsonl";
        // Set ahead of the option loop, so a test's own options are applied on top of these
        // values. Options are applied in the order given, and the first one refused ends the start
        // with its error text.
        o.ackTimeoutMs = 1000;
        std::string error;
        for (const auto& [k, v] : options) ASSERT_TRUE(phonesim::ApplyOption(o, k, v, error)) << error;
        // The cast gives both arms of the conditional the type of the common base class; without
        // it the ManualClock arm would not match the real clock's.
        server_ = std::make_unique<phonesim::Server>(o, clocked ? static_cast<const phonesim::Clock&>(clock_)
                                                                : phonesim::RealClock());
        // Listening comes before the thread and the PC, so the socket already exists when the Pc
        // constructor connects. If it fails, no thread has been started and StopPhone finds
        // nothing to join.
        ASSERT_TRUE(server_->Listen(error)) << error;
        thread_ = std::thread([this] { server_->Run(); });
        pc_ = std::make_unique<Pc>(o.listen, pcLine);
        ASSERT_TRUE(pc_->Connected());
    }

    // The order matters: the log is printed while the server still exists, the PC hangs up, Stop
    // ends Run, and the server is destroyed only after the thread that uses it has been joined.
    // Each step checks for its object, so a second call, as from TearDown after a test has stopped
    // the phone itself, does nothing.
    void StopPhone() {
        // HasFailure covers the whole test so far. Once one case of a table has failed, the logs
        // of the later phones in that test are printed too.
        if (server_ && HasFailure()) {
            for (const std::string& line : server_->Log().Lines()) std::printf("  event: %s\n", line.c_str());
        }
        pc_.reset();
        if (server_) server_->Stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
    }

    // Lines of the event log that contain every one of the texts.
    size_t Logged(std::initializer_list<std::string> texts) {
        // Plain substring search in the line's text, in no particular order; an empty list of
        // texts would match each line. The bool adds 1 for a matching line.
        size_t n = 0;
        for (const std::string& line : server_->Log().Lines()) {
            bool all = true;
            for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
            n += all;
        }
        return n;
    }

    // Waits (real time, generously) until the phone has logged a line with all the texts.
    bool WaitLogged(std::initializer_list<std::string> texts, size_t count = 1) {
        // 500 looks 10 ms apart make about 5 seconds at most. The phone works on another thread,
        // so a test that needs a phone event to have happened must wait for it here instead of
        // calling Logged once.
        for (int i = 0; i < 500; ++i) {
            if (Logged(texts) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string DumpText() { return testsupport::ReadFile(dir_ + "/flash.txt"); }

    // Reads the dump back into address -> byte.
    std::map<uint32_t, uint8_t> DumpBytes() {
        std::map<uint32_t, uint8_t> out;
        std::istringstream in(DumpText());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string address;
            l >> address;
            // The address word ends in one separator character, which is cut off before it is read
            // as hexadecimal. The bytes after it take consecutive addresses, so "001040: 01 02"
            // fills 0x001040 and 0x001041. If an address appears twice, the later byte stays.
            uint32_t a = static_cast<uint32_t>(std::stoul(address.substr(0, address.size() - 1), nullptr, 16));
            std::string byte;
            while (l >> byte) out[a++] = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
        }
        return out;
    }

    Pc& pc() { return *pc_; }

    testsupport::ScratchDir scratch_{"phonesim-test"};
    std::string dir_ = scratch_.Path();
    phonesim::ManualClock clock_;
    std::unique_ptr<phonesim::Server> server_;
    std::thread thread_;
    std::unique_ptr<Pc> pc_;
};

// These options set only the phone's side. The PC still greets at 9600 8N1, so tests that use them
// call SetLine(115200, "8E1") before their first frame.
const KeyValues kTsw = {{"start", "tsw"}, {"rate", "115200"}, {"framing", "8E1"}};

// Takes the base by value, so kTsw itself stays as it is. The additions go behind the base and are
// applied after it; a fault key given twice adds two faults.
KeyValues With(KeyValues base, const KeyValues& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// ---------------------------------------------------------------------------------------------
// Update software phase

TEST_F(PhoneSimTest, UpdateSoftwareAnswersEveryCommand) {
    // Eight units of 64 Kwords are 8 * 65536 * 2 bytes = 1 MB, or 16 erase blocks of 64 KB
    // numbered 0 to 15. The cases below rest on that: the last block begins at 0x0F0000 and block
    // 16 is missing.
    StartPhone(With(kTsw, {{"flash-chips", "0089:0018 00b0:00e3"}, {"flash-units", "8"}, {"sw-date", "03.04.00"},
                           {"model", "MDL07"}, {"sw-version", "0x21"}, {"preload", "0x070000:12345678"}}));
    pc().SetLine(115200, "8E1");
    struct Case {
        const char* what;
        uint8_t mi;
        Bytes data;
        uint8_t answer;
        Bytes expected;
    };
    // One phone takes these in order, so a case can depend on an earlier one: the read area gives
    // 0xFF only because the erase of the code part before it wiped the preloaded bytes. Note the
    // two byte orders: 0x53 takes its addresses high byte first ({0, 0x0F, 0, 0} is 0x0F0000),
    // while 0xC8 takes them low byte first ({0, 0, 0x07, 0} is 0x070000).
    const Case cases[] = {
        {"flash code", 0x32, {0x00}, 0x33, {1, 0x89, 0x18, 0, 0}},
        {"chip count", 0x35, {0x00}, 0x36, {0x00, 2}},
        {"second chip", 0x35, {0x10, 1}, 0x36, {0x10, 1, 0, 0xB0, 0x00, 0xE3, 0x00}},
        {"size in 64-Kword units", 0x21, {}, 0x22, {8, 0}},
        {"area of two blocks", 0x53, {0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF}, 0x54, {0x00, 0, 1}},
        {"area in the last block", 0x53, {0, 0x0F, 0, 0, 0, 0x0F, 0xFF, 0xFF}, 0x54, {0x00, 15, 15}},
        {"area behind the flash", 0x53, {0, 0x10, 0, 0, 0, 0x10, 0, 0x10}, 0x54, {0xFF, 0, 0}},
        {"reversed area", 0x53, {0, 0x02, 0, 0, 0, 0x01, 0, 0}, 0x54, {0xFF, 0, 0}},
        {"erase blocks", 0x55, {0, 1}, 0x56, {0x10}},
        {"erase a missing block", 0x55, {3, 16}, 0x18, {0x60, 0x10, 16}},
        {"erase code part", 0x50, {0x10}, 0x51, {0x10}},
        {"compression on", 0x80, Bytes(10, 1), 0x81, {1}},
        {"read area", 0xC8, {0x00, 0x00, 0x07, 0x00, 0x04, 0x00, 0x07, 0x00}, 0xC9,
         {0x00, 0x00, 0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"unknown command", 0x77, {}, 0x18, {0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Block b = pc().Exchange(c.mi, c.data);
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(b.mi, c.answer);
        EXPECT_EQ(b.data, c.expected);
        // Reading an area brings two blocks, 0xC9 with the bytes and 0xCA as the end. The second
        // must be taken here, or the next case would read it as the answer to its own command.
        if (c.mi == 0xC8) {
            EXPECT_EQ(pc().ReadBlock().mi, 0xCA);
        }
    }
    // The erase above wiped the preloaded id; software information comes from the phone's identity.
    const Block info = pc().Exchange(0xC2, {});
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.mi, 0xC3);
    // The size is asserted first because the checks below index up to byte 32. The date fills
    // bytes 0 to 7, the model starts at byte 8 and is read up to its NUL, and the version is the
    // last byte.
    ASSERT_EQ(info.data.size(), 33u);
    EXPECT_EQ(std::string(info.data.begin(), info.data.begin() + 8), "03.04.00");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info.data[8])), "MDL07");
    EXPECT_EQ(info.data[32], 0x21);
    // Commands without an answer are only acknowledged.
    for (const Bytes& frame : {Pc::ControlFrame(0xA0, {1, 0}), Pc::ControlFrame(0xD0, {200}),
                               Pc::ControlFrame(0x94, {2, 0}), Pc::ControlFrame(0x82, {})}) {
        EXPECT_EQ(pc().SendFrame(frame), 0x06);
        // The ACK alone would not show that no answer block follows, so each frame is followed by
        // 150 ms in which nothing may arrive.
        EXPECT_FALSE(pc().Read(150));
    }
    // The split values close the update (last: the phone is off after them).
    const Block split = pc().Exchange(0xCE, Bytes(16, 7));
    ASSERT_TRUE(split.ok);
    EXPECT_EQ(split.mi, 0xCF);
    EXPECT_EQ(split.data, Bytes{0});
}

TEST_F(PhoneSimTest, SplitIdIsReadFromTheFlash) {
    StartPhone(With(kTsw, {{"preload", "0x070000:12345678"}}));
    pc().SetLine(115200, "8E1");
    // Start 0x070000 and end 0x070004, both low byte first. The end is the first address not read,
    // so four bytes come back, after a repeat of the start address. No erase has been sent, so
    // they are the preloaded ones.
    const Block b = pc().Exchange(0xC8, {0x00, 0x00, 0x07, 0x00, 0x04, 0x00, 0x07, 0x00});
    ASSERT_EQ(b.mi, 0xC9);
    EXPECT_EQ(b.data, (Bytes{0x00, 0x00, 0x07, 0x00, 0x12, 0x34, 0x56, 0x78}));
    const Block end = pc().ReadBlock();
    EXPECT_TRUE(end.ok);
    EXPECT_EQ(end.mi, 0xCA);
}

TEST_F(PhoneSimTest, FlashCodeForms) {
    struct Case {
        const char* what;
        KeyValues options;
        bool simulate;
        Bytes expected;
    };
    // The first answer byte is the form. With form 3 the last two bytes are flash-id2 low byte
    // first, so 0x8918 arrives as 0x18, 0x89. With form 4 they are the unknown code 0x1234 itself,
    // as 0x34, 0x12.
    const Case cases[] = {
        {"known, not supported", {{"flash-form", "2"}}, false, {2, 0x89, 0x18, 0, 0}},
        {"unknown with its Intel id", {{"flash-form", "3"}, {"flash-id2", "0x8918"}}, false, {3, 0x89, 0x18, 0x18, 0x89}},
        // Flash code 0x1234 simulated by the known 0xA401 (manufacturer 0x01, device 0xA4).
        {"unknown and simulated", {{"flash-form", "3"}}, true, {4, 0x01, 0xA4, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPhone(With(kTsw, c.options));
        pc().SetLine(115200, "8E1");
        // Has to come before the query: it is this command that turns the phone's answer from form
        // 3 into form 4, with the simulated chip in bytes 1 and 2.
        if (c.simulate) {
            EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x34, {0x34, 0x12, 0x01, 0xA4})), 0x06);
        }
        const Block b = pc().Exchange(0x32, {0});
        EXPECT_EQ(b.mi, 0x33);
        EXPECT_EQ(b.data, c.expected);
    }
}

TEST_F(PhoneSimTest, RecordsAreProgrammedAndTheUpdateIsClosedWithStatistics) {
    StartPhone(With(kTsw, {{"prev-date", "11.11.98"}, {"prev-time", "10:20:30"}, {"update-count", "4"}}));
    pc().SetLine(115200, "8E1");
    // Without this erase the records would land on old software and be refused, as the test after
    // this one shows.
    ASSERT_EQ(pc().Exchange(0x50, {0x10}).mi, 0x51);
    const Bytes r1(64, 0x11), r2{1, 2, 3, 4, 5}, r3(64, 0x33);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x001000, r1)), 0x06);
    // 0x001040 is 0x001000 plus the 64 bytes of r1, so r2 joins it without a gap and ends at
    // 0x001044. That makes 0x001045 the first address that must be absent from the dump.
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x001040, r2)), 0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x0F0000, r3)), 0x06);
    // An address whose first byte looks like an ACK is still a record.
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x061000, {0x06, 0x06})), 0x06);
    // Date and time of 8 characters each with nothing between them. The statistics must bring them
    // back as the new software's stamp at offsets 16 and 24, next to the previous one at 0 and 8.
    const std::string stamp = "05.03.0109:07:03";
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x07FFE0, Bytes(stamp.begin(), stamp.end()))), 0x06);

    const Block stats = pc().Exchange(0x04, {});
    ASSERT_TRUE(stats.ok);
    ASSERT_EQ(stats.mi, 0x00);
    ASSERT_EQ(stats.data.size(), 50u);
    // Cuts 8 characters without a check of its own; the size of 50 asserted above covers the
    // offsets used.
    auto text = [&](size_t at) { return std::string(stats.data.begin() + at, stats.data.begin() + at + 8); };
    EXPECT_EQ(text(0), "11.11.98");
    EXPECT_EQ(text(8), "10:20:30");
    EXPECT_EQ(text(16), "05.03.01");
    EXPECT_EQ(text(24), "09:07:03");
    // The flash code: the bytes of the flash code answer (manufacturer, device), as the flash
    // table's code 0x1889.
    EXPECT_EQ(stats.data[40] | stats.data[41] << 8, 0x1889);
    // The counters are 16 bits, low byte first. The shift binds tighter than the or, so bytes 5
    // and 0 give 5 | (0 << 8) = 5, one more than the update-count of 4 the phone started with.
    EXPECT_EQ(stats.data[42] | stats.data[43] << 8, 5);  // update count
    EXPECT_EQ(stats.data[44] | stats.data[45] << 8, 16); // erase pulses: the 16 blocks of 1 MB
    EXPECT_EQ(stats.data[48] | stats.data[49] << 8, 0);  // interruptions

    StopPhone(); // the dump is complete once the connection is over
    const auto bytes = DumpBytes();
    // The five records hold 151 bytes together. An exact size shows that the dump lists programmed
    // bytes only, not the erased ones around them.
    EXPECT_EQ(bytes.size(), 64u + 5u + 64u + 2u + 16u);
    EXPECT_EQ(bytes.at(0x061001), 0x06);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(bytes.at(0x001000 + i), 0x11);
        EXPECT_EQ(bytes.at(0x0F0000 + i), 0x33);
    }
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(bytes.at(0x001040 + i), r2[i]);
    EXPECT_EQ(bytes.at(0x07FFE0), '0');
    EXPECT_EQ(bytes.count(0x001045), 0u);
}

TEST_F(PhoneSimTest, ProgrammingABitThatIsZeroIsReportedWithTheAddress) {
    struct Case {
        const char* what;
        uint32_t address;
        Bytes expected;
    };
    const Case cases[] = {
        {"over an earlier record", 0x000018, {0x70, 0x01, 0x00, 0x00, 0x20}},
        {"into the old software (not erased)", 0x020004, {0x70, 0x01, 0x02, 0x00, 0x04}},
        {"outside the flash", 0x7FFFFF, {0x70, 0x01, 0x7F, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPhone(With(kTsw, {{"flash-units", "2"}}));
        pc().SetLine(115200, "8E1");
        ASSERT_EQ(pc().Exchange(0x55, {0, 0}).mi, 0x56);
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x000020, Bytes(16, 0xAB))), 0x06);
        // The report comes in place of the ACK: a block start.
        const auto first = pc().SendFrame(Pc::DataRecord(c.address, Bytes(16, 0x55)));
        ASSERT_EQ(first, 0xFF);
        const auto rest = pc().ReadBytes(4, 500);
        ASSERT_EQ(rest, (Bytes{0xFF, 0xFF, 0x06, 0x18}));
        const Bytes detail = pc().ReadBytes(6, 500);
        ASSERT_EQ(detail.size(), 6u);
        EXPECT_EQ(Bytes(detail.begin(), detail.begin() + 5), c.expected);
        pc().Send(0x06);
        // The PC answers an error report with MI_ABORT; the phone leaves the update.
        EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0xF0, {})), 0x06);
        EXPECT_FALSE(pc().SendFrame(Pc::ControlFrame(0x21, {}), 300));
    }
}

// ---------------------------------------------------------------------------------------------
// The line and the frames

TEST_F(PhoneSimTest, DamagedFramesAreRefusedAndWrongRatesIgnored) {
    StartPhone(kTsw);
    pc().SetLine(115200, "8E1");
    Bytes bad = Pc::ControlFrame(0x21, {});
    // The last byte of a frame is its check byte, so flipping one bit there spoils the frame and
    // leaves its contents as they were. The same command is then sent undamaged to show that the
    // phone recovers.
    bad.back() ^= 1;
    EXPECT_EQ(pc().SendFrame(bad), 0x15);
    EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);

    pc().SetLine(115200, "8N1"); // rate right, parity wrong: parity errors
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x21, {})), 0x15);

    pc().SetLine(57600, "8E1"); // rate wrong: the phone hears nothing it can use
    pc().Send(Pc::ControlFrame(0x21, {}));
    pc().SetLine(115200, "8E1");
    EXPECT_FALSE(pc().Read(300));
    // The log is what tells a frame garbled by the rate from one that was never sent: the PC hears
    // nothing in either case. Unlike a parity error, a wrong rate draws no NAK.
    EXPECT_GE(Logged({"rx_error", "garbled", "\"pc_baud\":57600"}), 6u);
    EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);
}

// A record at 0x000040 with 64 bytes whose XOR is 0 has the check byte 0x00. With one character
// received twice the phone's frame ends a byte early; the check byte left over and the first 68
// bytes of the repeat are a record at 0x000000 whose own check fits. The rest of the lengthened
// frame is taken in before the NAK, so that the repeat is read from its first byte.
TEST_F(PhoneSimTest, TheRestOfALengthenedRecordDoesNotJoinTheRepeat) {
    StartPhone(With(kTsw, {{"flash-units", "2"}}));
    pc().SetLine(115200, "8E1");
    ASSERT_EQ(pc().Exchange(0x55, {0, 0}).mi, 0x56);
    const Bytes record = Pc::DataRecord(0x000040, Bytes(64, 0x5A));
    ASSERT_EQ(record.back(), 0x00);
    Bytes lengthened = record;
    lengthened.insert(lengthened.begin() + 10, lengthened[10]);
    EXPECT_EQ(pc().SendFrame(lengthened), 0x15);
    EXPECT_EQ(pc().SendFrame(record), 0x06);
    EXPECT_FALSE(pc().Read(300)); // nothing of the repeat is left over to answer
    EXPECT_TRUE(WaitLogged({"dropped", "\"count\":1"}));
    StopPhone();
    const auto bytes = DumpBytes();
    EXPECT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes.count(0x000040), 1u);
    EXPECT_EQ(bytes.count(0x000000), 0u);
}

// The bench counts the frames that the noise damaged and the check let through; the phone itself
// cannot tell them. The seeds at a rate of a quarter: seed 780 flips bit 6 of the sixth data byte
// and of the check byte (the frame passes), seed 17 one bit of the eighth data byte (refused);
// seed 861 sends the check byte twice: the frame is whole, the copy is left for the next one.
TEST_F(PhoneSimTest, ADamagedFrameThatPassesItsCheckIsLogged) {
    Bytes data;
    for (uint8_t i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(0x30 + i));
    const Bytes record = Pc::DataRecord(0x000100, data);
    struct Case {
        const char* seed;
        uint8_t answer;
        size_t passed; // noise_passed events
        uint8_t at105; // the flash byte the first damage would change
    };
    for (const Case c :
         {Case{"780", 0x06, 1, 0x75}, Case{"17", 0x15, 0, 0xFF}, Case{"861", 0x06, 0, 0x35}, Case{"", 0x06, 0, 0x35}}) {
        SCOPED_TRACE(c.seed);
        KeyValues options = With(kTsw, {{"old-software", "no"}});
        if (*c.seed) options = With(options, {{"line-noise", "0.25"}, {"seed", c.seed}});
        StartPhone(options);
        pc().SetLine(115200, "8E1");
        EXPECT_EQ(pc().SendFrame(record), c.answer);
        EXPECT_EQ(Logged({"noise_passed", "\"head\":\"00 01 00 08\""}), c.passed);
        StopPhone();
        uint8_t value = 0xFF;
        const auto bytes = DumpBytes();
        if (bytes.count(0x000105)) value = bytes.at(0x000105);
        EXPECT_EQ(value, c.at105);
    }
}

// A data record carries at most 64 bytes; a count of 0 is a record all the same.
TEST_F(PhoneSimTest, RecordCountsAboveSixtyFourAreRefused) {
    StartPhone(With(kTsw, {{"flash-units", "2"}}));
    pc().SetLine(115200, "8E1");
    ASSERT_EQ(pc().Exchange(0x55, {0, 0}).mi, 0x56);
    struct Case {
        size_t count;
        uint8_t answer;
    };
    for (const Case c : {Case{65, 0x15}, Case{255, 0x15}, Case{0, 0x06}, Case{64, 0x06}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x000100 * (c.count + 1), Bytes(c.count, 0x21))), c.answer);
        // A refused record is taken in whole before the NAK: the next frame is read afresh.
        EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);
    }
    StopPhone();
    const auto bytes = DumpBytes();
    EXPECT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes.count(0x004100), 1u);
}

TEST_F(PhoneSimTest, LineRateCommandSwitchesThePhonesRate) {
    StartPhone(kTsw);
    // The command carries the rate as four bytes, low byte first: 0x00, 0xC2, 0x01, 0x00 is
    // 0x0001C200 = 115200, and 0x00, 0xE1 is 0xE100 = 57600. The first one names the rate already
    // in use and must be acknowledged too.
    pc().SetLine(115200, "8E1");
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x90, {0x00, 0xC2, 0x01, 0x00})), 0x06); // 115200
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x90, {0x00, 0xE1, 0x00, 0x00})), 0x06); // 57600
    // Gives the announcement of the phone's new line time to arrive before PhoneLine is asked.
    pc().Drain(100);
    EXPECT_EQ(pc().PhoneLine().baud, 57600u);
    pc().SetLine(57600, "8E1");
    EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);
}

TEST_F(PhoneSimTest, PacedCharactersTakeTheirLineTime) {
    StartPhone({{"start", "tsw"}, {"rate", "9600"}, {"framing", "8E1"}, {"pace", "yes"}});
    pc().SetLine(9600, "8E1");
    // Timed from the command, so that a late look of the PC cannot shorten it.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0xC2, {})), 0x06);
    const Block info = pc().ReadBlock(3000);
    const auto took = std::chrono::steady_clock::now() - begin;
    // The 39 characters are three 0xFF, the count, the MI, 33 data bytes and the check byte. Each
    // takes 11 bits at 8E1: start, eight data bits, parity and stop. 39 * 11 * 1000000 / 9600 is
    // 44687 microseconds, the least the exchange may take.
    ASSERT_TRUE(info.ok);
    // The ACK and 39 characters of 11 bits at 9600 baud: the last one 39 line times after the ACK.
    EXPECT_GE(took, std::chrono::microseconds(39 * 11 * 1000000 / 9600));
}

TEST_F(PhoneSimTest, FaultsTakeEffect) {
    struct Case {
        const char* what;
        KeyValues options;
        std::function<void(Pc&)> check;
    };
    const Case cases[] = {
        {"NAK of the second frame, three times", {{"nak", "frame:2*3"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
             for (int i = 0; i < 3; ++i) EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x15);
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x06);
             EXPECT_EQ(pc.ReadBlock().mi, 0x22);
         }},
        {"rubbish instead of the ACK", {{"rubbish", "mi:0x21"}, {"rubbish-byte", "0x42"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x42);
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
         }},
        {"silence from the flash size on", {{"silence", "mi:0x21"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.Exchange(0x32, {0}).mi, 0x33);
             EXPECT_FALSE(pc.SendFrame(Pc::ControlFrame(0x21, {}), 500));
             EXPECT_FALSE(pc.SendFrame(Pc::ControlFrame(0x32, {0}), 500));
         }},
        {"one answer with a wrong check byte", {{"bad-check", "0x22"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x06);
             EXPECT_FALSE(pc.ReadBlock(2000, false).ok);
             pc.Send(0x15);
             const Block again = pc.ReadBlock();
             EXPECT_TRUE(again.ok);
             EXPECT_EQ(again.mi, 0x22);
         }},
        {"an error report at the erase", {{"error", "mi:0x50 0x60 0x02 0x05"}},
         [](Pc& pc) {
             const Block b = pc.Exchange(0x50, {0x10});
             EXPECT_EQ(b.mi, 0x18);
             EXPECT_EQ(b.data, (Bytes{0x60, 0x02, 0x05}));
         }},
        {"an error report in place of a record's ACK", {{"error", "record:2 0x70 0x01 0x00 0x10 0x00"}},
         [](Pc& pc) {
             ASSERT_EQ(pc.Exchange(0x50, {0x10}).mi, 0x51);
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1000, Bytes(8, 1))), 0x06);
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1008, Bytes(8, 1))), 0xFF);
         }},
        {"a text before the answer", {{"text", "mi:0x21 HELLO PC"}},
         [](Pc& pc) {
             const Block t = pc.Exchange(0x21, {});
             EXPECT_EQ(t.mi, 0x20);
             EXPECT_EQ(std::string(t.data.begin(), t.data.end()), "HELLO PC");
             EXPECT_EQ(pc.ReadBlock().mi, 0x22);
         }},
        {"a text in place of the answer", {{"text-instead", "mi:0x21 NO SIZE"}},
         [](Pc& pc) {
             const Block t = pc.Exchange(0x21, {});
             EXPECT_EQ(t.mi, 0x20);
             EXPECT_EQ(std::string(t.data.begin(), t.data.end()), "NO SIZE");
             EXPECT_FALSE(pc.Read(400)); // the exchange ends with the text
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
         }},
        {"a text in place of a record's ACK", {{"text-instead", "record:1 RECORD TAKEN"}},
         [](Pc& pc) {
             ASSERT_EQ(pc.Exchange(0x50, {0x10}).mi, 0x51);
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1000, Bytes(8, 1))), 0xFF);
             const Bytes rest = pc.ReadBytes(2, 500);
             ASSERT_EQ(rest, (Bytes{0xFF, 0xFF}));
             const Bytes body = pc.ReadBytes(15, 500); // N, MI, the text, check
             ASSERT_EQ(body.size(), 15u);
             EXPECT_EQ(body[1], 0x20);
             EXPECT_EQ(std::string(body.begin() + 2, body.end() - 1), "RECORD TAKEN");
             pc.Send(0x06);
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1008, Bytes(8, 2))), 0x06);
             // The record before the text was programmed all the same.
             const Block area = pc.Exchange(0xC8, {0x00, 0x10, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00});
             EXPECT_EQ(area.data, (Bytes{0x00, 0x10, 0x00, 0x00, 1, 1, 1, 1}));
         }},
        {"odd data in an answer of the right MI", {{"answer-data", "mi:0x53@2 10 00 00"}, {"answer-data", "mi:0x21 08"}},
         [](Pc& pc) {
             const Bytes area{0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF};
             EXPECT_EQ(pc.Exchange(0x53, area).data, (Bytes{0x00, 0, 1}));
             const Block odd = pc.Exchange(0x53, area);
             EXPECT_EQ(odd.mi, 0x54);
             EXPECT_EQ(odd.data, (Bytes{0x10, 0x00, 0x00}));
             const Block size = pc.Exchange(0x21, {});
             EXPECT_EQ(size.mi, 0x22);
             EXPECT_EQ(size.data, Bytes{0x08});
         }},
        {"an unknown MI in place of the answer", {{"unknown-mi", "mi:0x21 0x77"}},
         [](Pc& pc) { EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x77); }},
        {"a stray character in front of the answer, once", {{"stray", "mi:0x21@2"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x06);
             EXPECT_EQ(pc.ReadBytes(2, 1000), (Bytes{0x3F, 0xFF}));
             pc.Drain(300);
             pc.Send(0x15); // the phone repeats its block whole, without the stray character
             const Block again = pc.ReadBlock();
             EXPECT_TRUE(again.ok);
             EXPECT_EQ(again.mi, 0x22);
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
         }},
        {"a stray character of its own in front of an error report", {{"stray", "mi:0x55 0x53"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x55, {0x00, 0x7F})), 0x06); // no such block
             EXPECT_EQ(pc.ReadBytes(1, 1000), Bytes{0x53});
             const Block report = pc.ReadBlock();
             EXPECT_EQ(report.mi, 0x18);
             EXPECT_EQ(report.data.at(0), 0x60);
         }},
        {"a stray character in front of a record's ACK", {{"stray", "record:1"}},
         [](Pc& pc) {
             ASSERT_EQ(pc.Exchange(0x50, {0x10}).mi, 0x51);
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1000, Bytes(8, 1))), 0x3F);
             EXPECT_EQ(pc.ReadBytes(1, 1000), Bytes{0x06});
         }},
        {"a stray character after the ACK of a command without an answer block", {{"stray", "mi:0x82"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x82, {})), 0x06);
             EXPECT_EQ(pc.ReadBytes(1, 1000), Bytes{0x3F});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPhone(With(kTsw, c.options));
        pc().SetLine(115200, "8E1");
        c.check(pc());
        EXPECT_GE(Logged({"\"fault\""}), 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Boot ROMs and loaders

int ByteOf(Pc& pc, int ms) {
    // -1 lies outside the range of a byte, so a time-out cannot be mistaken for 0x00, which the
    // boot ROM sends as a refusal.
    const auto rx = pc.Read(ms);
    return rx ? rx->byte : -1;
}

// Declared ahead because the exit text test uses it, while its definition is with the other
// switch-on code further down.
bool SwitchOnTarnWay(Pc& pc);

// Wakes a Tarn boot ROM with an ignition pulse and a 0x00; true when it prompts.
bool WakeTarn(Pc& pc, uint32_t baud) {
    pc.SetLine(baud, "8E1");
    pc.SetPins(true, true);
    // The pulse is held for 50 ms of real time, also for a phone on the manual clock. The 0x00 can
    // follow after DTR has dropped, because the ROM stays awake for a while after the pulse.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pc.SetPins(false, true);
    pc.Send(0x00);
    const auto a = pc.Read(1000);
    return a && a->byte == 0xA5;
}

// Wakes an E-Tarn boot ROM with a 0x55 under DTR and ends the pulse; true when it answers 0xA0.
bool WakeETarn(Pc& pc) {
    pc.SetLine(57600, "8N1");
    pc.SetPins(true, true);
    pc.Send(0x55);
    const auto a = pc.Read(1000);
    pc.SetPins(false, true);
    // 0xA0 is the answer of an E-Tarn started without the mask option. A test that sets another
    // mask has to do the wake-up by hand.
    return a && a->byte == 0xA0;
}

TEST_F(PhoneSimTest, TarnBootLoadsTheUpdateSoftware) {
    struct Case {
        const char* chip;
        const char* asic;
        std::vector<std::pair<std::string, size_t>> blocks;
        uint32_t bootBaud, loaderBaud;
        const char* tsw;
    };
    // The tag of the last block decides the rate the loader goes on at. From 28800, DOUBLE leads
    // to 57600, the HiTarn NORMAL to 115200 and TRACECABLE to 57600; the Orlen NORMAL block stays
    // at 57600. The blocks before it must fit the chip and ASIC.
    const Case cases[] = {
        {"tarn", "vessa",
         {{"BOT TARN 1 VESSA", 254}, {"BOT TARN 2", 192}, {"BOT TARN 3", 164}, {"BOT TARN 4 DOUBLE", 254}},
         28800, 57600, "TSW B 1.33"},
        {"tarn", "orlen",
         {{"BOT TARN 1 ORLEN", 254}, {"BOT TARN 2", 192}, {"BOT TARN 3", 164}, {"BOT TARN 4 NORMAL", 250}},
         57600, 57600, "TSW A 1.33"},
        {"hitarn", "vessa",
         {{"BOT HITARN 1 VESSA", 230}, {"BOT HITARN 2", 192}, {"BOT HITARN 3", 164}, {"BOT HITARN 4 NORMAL", 242}},
         28800, 115200, "TSW E 1.35"},
        {"hitarn", "vessa",
         {{"BOT HITARN 1 VESSA", 230}, {"BOT HITARN 2", 192}, {"BOT HITARN 3", 164},
          {"BOT HITARN 4 TRACECABLE", 242}},
         28800, 57600, "TSW E 1.35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks.back().first);
        StartPhone({{"start", "off"}, {"chip", c.chip}, {"asic", c.asic}});
        ASSERT_TRUE(WakeTarn(pc(), c.bootBaud));
        // Stops one short of the end: the last block is answered by the loader's own 0x01 block
        // instead of a 0xA5 prompt, so it is sent separately below.
        for (size_t i = 0; i + 1 < c.blocks.size(); ++i) {
            pc().Send(BootBlock(Blob(c.blocks[i].first, c.blocks[i].second)));
            EXPECT_EQ(ByteOf(pc(), 1000), 0xA5) << "after block " << i + 1;
        }
        pc().Send(BootBlock(Blob(c.blocks.back().first, c.blocks.back().second)));
        // The loader announces itself at the boot rate and then listens at its own rate.
        const Block start = pc().ReadBlock(1000, false);
        ASSERT_TRUE(start.ok);
        EXPECT_EQ(start.mi, 0x01);
        EXPECT_TRUE(start.data.empty());
        // The phone's change of line arrives after the block, and PhoneLine shows it only once it
        // is in. The ACK waits for this as well, since the loader expects it at its own rate; that
        // is why the block was read without one.
        pc().Drain(50);
        EXPECT_EQ(pc().PhoneLine().baud, c.loaderBaud);
        EXPECT_EQ(pc().PhoneLine().parity, 'E');
        pc().SetLine(c.loaderBaud, "8E1");
        pc().Send(0x06);

        // The update software is sent as data records, the tag in the first. With the three
        // records of zeros at 0x100040, 0x100080 and 0x1000C0 it is 256 bytes long.
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob(c.tsw, 64))), 0x06);
        for (uint32_t a = 0x100040; a < 0x100100; a += 64) {
            EXPECT_EQ(pc().SendFrame(Pc::DataRecord(a, Bytes(64, 0))), 0x06);
        }
        const Block running = pc().Exchange(0x04, {});
        // 0x04 means different things by phase: the loader starts what it has received and answers
        // 0x31, while the update software answers 0x00 with its statistics.
        EXPECT_TRUE(running.ok);
        EXPECT_EQ(running.mi, 0x31);
        // The update software now answers at the loader's rate.
        EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);
        EXPECT_EQ(Logged({"\"block\"", c.blocks.back().first}), 1u);
        EXPECT_EQ(Logged({"tsw_loaded", c.tsw, "\"runs\":1"}), 1u);
    }
}

TEST_F(PhoneSimTest, AWrongAnswerToTheTarnWakeUpLeavesTheRomWaitingForTheNext) {
    for (const char* chip : {"tarn", "etarn"}) {
        SCOPED_TRACE(chip);
        StartPhone({{"start", "off"}, {"chip", chip}, {"wake-answer", "0x5A 0x00 0xA5"}});
        pc().SetLine(57600, "8E1");
        pc().SetPins(true, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pc().SetPins(false, true);
        // After a wrong answer a block is not taken: the ROM waits for a wake-up byte.
        pc().Send(0x00);
        EXPECT_EQ(ByteOf(pc(), 1000), 0x5A);
        pc().Send(BootBlock(Bytes(39, 0x11)));
        EXPECT_EQ(ByteOf(pc(), 300), -1);
        pc().Send(0x00);
        EXPECT_EQ(ByteOf(pc(), 1000), 0x00);
        pc().Send(0x00);
        EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
        EXPECT_TRUE(WaitLogged({"\"boot_sync\"", "\"answer\":\"0xA5\""}));
        EXPECT_EQ(Logged({"\"boot_sync\""}), 3u); // the block's bytes woke nothing
    }
}

TEST_F(PhoneSimTest, TarnPhoneRefusesForeignCode) {
    // Block 1 of the other ASIC: no prompt.
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}});
    // Waking alone does not depend on the ASIC; the phone looks at the tag only once block 1 is
    // in. A refusal is the single byte 0x00 where the prompt would be, and the ROM then needs a
    // new wake-up.
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT TARN 1 ORLEN", 254)));
    EXPECT_EQ(ByteOf(pc(), 1000), 0x00);
    // A new wake-up works, and a HiTarn block is refused as well.
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT HITARN 1 VESSA", 230)));
    EXPECT_EQ(ByteOf(pc(), 1000), 0x00);

    // An update program for another chip: the loader reports an error instead of 0x31.
    StartPhone({{"start", "loader"}, {"chip", "hitarn"}, {"asic", "vessa"}, {"rate", "115200"}}, false,
               simwire::LineOf(115200, "8E1"));
    // The loader sends this as soon as the PC is connected, which is why the PC's line was given
    // to StartPhone: a SetLine afterwards could come too late.
    ASSERT_EQ(pc().ReadBlock(1000, false).mi, 0x01);
    pc().Send(0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob("TSW C 1.09", 64))), 0x06);
    // The record itself was acknowledged. The chip is judged only when the program is to start, so
    // the error takes the place of 0x31.
    const Block b = pc().Exchange(0x04, {});
    EXPECT_EQ(b.mi, 0x18);
    EXPECT_EQ(b.data, Bytes{0xFF});
}

TEST_F(PhoneSimTest, LoaderRepeatsItsFirstBlockOnNak) {
    struct Case {
        const char* what;
        KeyValues options;
        int badBlocks; // sent with a wrong check byte before a good one (-1: every one)
    };
    const Case cases[] = {
        {"a NAK after a good block", {}, 0},
        {"one block with a wrong check byte", {{"bad-check", "0x01"}}, 1},
        {"a wrong check byte every time", {{"bad-check", "0x01*all"}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPhone(With({{"start", "loader"}, {"chip", "tarn"}, {"rate", "57600"}}, c.options), false,
                   simwire::LineOf(57600, "8E1"));
        // With *all no good block ever comes, so this case ends in the loop. The MI can still be
        // checked on a block whose ok is false, which shows that the phone repeats its first block
        // and does not move on.
        if (c.badBlocks < 0) {
            // The PC gives up after ten; the phone sends no eleventh.
            for (int i = 0; i < 10; ++i) {
                const Block b = pc().ReadBlock(1000, false);
                EXPECT_EQ(b.mi, 0x01) << i;
                EXPECT_FALSE(b.ok) << i;
                pc().Send(0x15);
            }
            EXPECT_FALSE(pc().Read(500));
            continue;
        }
        for (int i = 0; i < c.badBlocks; ++i) {
            EXPECT_FALSE(pc().ReadBlock(1000, false).ok);
            pc().Send(0x15);
        }
        ASSERT_TRUE(pc().ReadBlock(1000, false).ok);
        // Here the block was good and is refused all the same: the phone must repeat it on the
        // PC's NAK alone, without looking at whether it was damaged.
        if (c.badBlocks == 0) {
            pc().Send(0x15);
            const Block again = pc().ReadBlock(1000, false);
            ASSERT_TRUE(again.ok);
            EXPECT_EQ(again.mi, 0x01);
        }
        pc().Send(0x06);
        // The address is not the 0x100000 used elsewhere; the loader starts the program from where
        // its records were put.
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x150000, Blob("TSW B 1.33", 64))), 0x06);
        EXPECT_EQ(pc().Exchange(0x04, {}).mi, 0x31);
    }
}

TEST_F(PhoneSimTest, LoaderAtADoubledRateHearsTheNakAtTheBootRate) {
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}});
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    for (const auto& [tag, length] : std::vector<std::pair<std::string, size_t>>{
             {"BOT TARN 1 VESSA", 254}, {"BOT TARN 2", 192}, {"BOT TARN 3", 164}}) {
        pc().Send(BootBlock(Blob(tag, length)));
        ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    }
    pc().Send(BootBlock(Blob("BOT TARN 4 DOUBLE", 254)));
    ASSERT_TRUE(pc().ReadBlock(1000, false).ok);
    pc().Send(0x15); // still at 28800
    const Block again = pc().ReadBlock(1000, false);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.mi, 0x01);
    // The ACK is what moves the exchange to the doubled rate, so the PC changes its line just
    // before sending it. Until then block, NAK and repeat all travel at 28800.
    pc().SetLine(57600, "8E1");
    pc().Send(0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob("TSW B 1.33", 64))), 0x06);
    EXPECT_EQ(pc().Exchange(0x04, {}).mi, 0x31);
    // Exactly one NAK: a garbled character taken for a second one would show up here.
    EXPECT_EQ(Logged({"nak_in", "\"mi\":\"0x01\""}), 1u);
}

TEST_F(PhoneSimTest, ControlBlockInPlaceOfABootPrompt) {
    // The loader begins early: its first block comes where the prompt after block 2 would.
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}, {"prompt-block", "2"}});
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT TARN 1 VESSA", 254)));
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(Blob("BOT TARN 2", 192)));
    const Block start = pc().ReadBlock(1000, false);
    ASSERT_TRUE(start.ok);
    EXPECT_EQ(start.mi, 0x01);
    // No SetLine comes before this ACK. Block 4, whose tag would have chosen another rate, was
    // never sent, so the load runs at the boot rate of 28800.
    pc().Send(0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob("TSW B 1.33", 64))), 0x06);
    EXPECT_EQ(pc().Exchange(0x04, {}).mi, 0x31);

    // An error report there: the PC acknowledges it and aborts.
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}, {"prompt-block", "1 0x18 0x11"}});
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT TARN 1 VESSA", 254)));
    // Read with the default ACK, unlike the loader's first block, because the PC acknowledges the
    // report before it aborts.
    const Block report = pc().ReadBlock(1000);
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.mi, 0x18);
    EXPECT_EQ(report.data, Bytes{0x11});
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0xF0, {})), 0x06);
    // The phone thread may still be changing phase when its ACK reaches the PC, so the log is
    // waited for.
    EXPECT_TRUE(WaitLogged({"\"phase\"", "\"from\":\"loader\"", "\"to\":\"off\""}));
    EXPECT_FALSE(pc().SendFrame(Pc::ControlFrame(0x21, {}), 300)); // off now
}

// A phone that falls silent in the boot takes its block and then answers nothing: no prompt,
// not even a new wake-up.
TEST_F(PhoneSimTest, FallsSilentInTheBoot) {
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}, {"boot-silent-after", "2"}});
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT TARN 1 VESSA", 254)));
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(Blob("BOT TARN 2", 192)));
    EXPECT_FALSE(pc().Read(500));
    EXPECT_TRUE(WaitLogged({"\"fault\"", "\"kind\":\"boot-silent\"", "\"block\":2"}));
    // This separates the fault from an ordinary refusal, after which a new wake-up does get its
    // prompt.
    EXPECT_FALSE(WakeTarn(pc(), 28800));

    StartPhone({{"start", "off"}, {"chip", "etarn"}, {"boot-silent-after", "1"}});
    ASSERT_TRUE(WakeETarn(pc()));
    pc().Send(BootBlock(Blob("BOT ETARN 1 EXTRAM", 254)));
    EXPECT_FALSE(pc().Read(500));
}

// switchBlock says whether the PC sends the extra rate block at all, switchFails whether the phone
// then misses the new rate, and loaderBaud is the rate expected at the end.
struct EtarnCase {
    const char* what;
    bool switchBlock;
    bool switchFails;
    uint32_t loaderBaud;
};

// Joins the phone fixture with a test parameter, so each EtarnCase runs as a test of its own with
// its own directory and phone.
class EtarnBootTest : public PhoneSimTest, public ::testing::WithParamInterface<EtarnCase> {};

TEST_P(EtarnBootTest, BootsWithTheBaudSwitchOrItsFallback) {
    const EtarnCase c = GetParam();
    StartPhone({{"start", "off"}, {"chip", "etarn"}, {"mask", "0x9F 0xA3"},
                {"etarn-switch-fails", c.switchFails ? "yes" : "no"}});
    pc().SetLine(57600, "8N1");
    pc().SetPins(true, true);
    // The mask has two bytes and each 0x55 brings the next one, 0x9F and then 0xA3. DTR stays on
    // until both are in.
    pc().Send(0x55);
    ASSERT_EQ(ByteOf(pc(), 1000), 0x9F);
    pc().Send(0x55);
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA3);
    pc().SetPins(false, true);
    // Sends one tagged block and returns the phone's single byte, or -1 on a time-out. Block 6
    // does not go through it, because its answer is a whole block from the loader.
    auto block = [&](const std::string& tag, size_t length) {
        pc().Send(BootBlock(Blob(tag, length)));
        const auto a = pc().Read(1000);
        return a ? a->byte : -1;
    };
    EXPECT_EQ(block("BOT ETARN 1 EXTRAM", 254), 0xA5);
    EXPECT_EQ(block("BOT ETARN 2", 242), 0xA5);
    EXPECT_EQ(block("BOT ETARN 3", 208), 0xA5);
    EXPECT_EQ(block("BOT ETARN 4", 170), 0xA5);
    if (c.switchBlock) {
        EXPECT_EQ(block("BOT ETARN BAUD 9", 142), 0xA5);
        // The rate handshake as the PC makes it.
        pc().SetLine(115200, "8N1");
        // The probe goes out at 115200, and only a phone that has switched echoes it as 0x72. Any
        // other byte means that the new rate does not work.
        pc().Send(0x72);
        const auto echo = pc().Read(1000);
        ASSERT_TRUE(echo);
        pc().SetLine(57600, "8N1");
        const bool ok = echo->byte == 0x72;
        EXPECT_EQ(ok, !c.switchFails);
        // The verdict is sent at 57600 in both cases, so that the phone can read it even when the
        // new rate failed. Only after the phone has answered does the PC go up again, or stay at
        // 57600 for the fallback.
        pc().Send(ok ? 0x72 : 0x01);
        ASSERT_TRUE(pc().Read(1000));
        if (ok) pc().SetLine(115200, "8N1");
        // A last probe at the rate agreed on. The prompt comes only after it, and block 5 may then
        // follow.
        pc().Send(0x72);
        ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    }
    EXPECT_EQ(block("BOT ETARN 5", 214), 0xA5);
    pc().Send(BootBlock(Blob("BOT ETARN 6", 244)));
    const Block start = pc().ReadBlock(1000, false);
    EXPECT_TRUE(start.ok);
    EXPECT_EQ(start.mi, 0x01);
    // The loader keeps the rate the handshake ended with, and goes on without parity, unlike the
    // Tarn loader with its 8E1.
    EXPECT_EQ(pc().PhoneLine().baud, c.loaderBaud);
    EXPECT_EQ(pc().PhoneLine().parity, 'N');
    pc().Send(0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob("TSW C 1.09", 64))), 0x06);
    EXPECT_EQ(pc().Exchange(0x04, {}).mi, 0x31);
}

// The lambda names each test after its what text. GoogleTest takes only letters, digits and
// underscores in such names and needs them to differ, hence "no_switch".
INSTANTIATE_TEST_SUITE_P(Rates, EtarnBootTest,
                         ::testing::Values(EtarnCase{"switch", true, false, 115200},
                                           EtarnCase{"fallback", true, true, 57600},
                                           EtarnCase{"no_switch", false, false, 57600}),
                         [](const ::testing::TestParamInfo<EtarnCase>& p) { return std::string(p.param.what); });

TEST_F(PhoneSimTest, EtarnMemoryTestErrorAfterBlockTwo) {
    StartPhone({{"start", "off"}, {"chip", "etarn"}, {"memtest-error", "0x12"}});
    ASSERT_TRUE(WakeETarn(pc()));
    pc().Send(BootBlock(Blob("BOT ETARN 1 EXTRAM", 254)));
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(Blob("BOT ETARN 2", 242)));
    const Bytes report = pc().ReadBytes(7, 1000);
    ASSERT_EQ(report.size(), 7u);
    // A block like the loader's: three 0xFF, a count of 2, the MI 0x18 and the error code from the
    // option. It comes where the prompt after block 2 would be.
    EXPECT_EQ(Bytes(report.begin(), report.begin() + 6), (Bytes{0xFF, 0xFF, 0xFF, 0x02, 0x18, 0x12}));
    // The XOR over the whole block, check byte included, must be 0. The six bytes before it give
    // 0xF7 (0xFF ^ 0x02 ^ 0x18 ^ 0x12, two of the three 0xFF cancelling out), so the check byte
    // has to be 0xF7.
    uint8_t x = 0;
    for (uint8_t b : report) x ^= b;
    EXPECT_EQ(x, 0);
}

TEST_F(PhoneSimTest, SilentWithoutIgnition) {
    StartPhone({{"start", "off"}, {"chip", "tarn"}});
    // The pins are never set here, so the 0x00 that would otherwise bring the prompt finds the ROM
    // asleep.
    pc().SetLine(28800, "8E1");
    pc().Send(0x00);
    EXPECT_FALSE(pc().Read(300));
}

TEST_F(PhoneSimTest, UntaggedReplacementBlocks) {
    // Blocks from files carry no tag: the phone takes them in order; the last keeps the boot rate.
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"boot-blocks", "3"}});
    ASSERT_TRUE(WakeTarn(pc(), 57600));
    const Bytes raw(100, 0x9A);
    pc().Send(BootBlock(raw));
    EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(raw));
    EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(raw));
    const Block start = pc().ReadBlock(1000, false);
    EXPECT_EQ(start.mi, 0x01);
    pc().Drain(50);
    EXPECT_EQ(pc().PhoneLine().baud, 57600u);
    // A damaged block (XOR wrong) gets no prompt.
    StartPhone({{"start", "off"}, {"chip", "tarn"}});
    ASSERT_TRUE(WakeTarn(pc(), 57600));
    Bytes damaged = BootBlock(Blob("BOT TARN 1 VESSA", 254));
    damaged.back() ^= 0xFF;
    pc().Send(damaged);
    EXPECT_EQ(ByteOf(pc(), 1000), 0x00); // an answer, so that the PC does not wait for ever
    // So does a block that lost a character on the line: the ROM stops waiting for it.
    ASSERT_TRUE(WakeTarn(pc(), 57600));
    Bytes cut = BootBlock(Blob("BOT TARN 1 VESSA", 254));
    cut.erase(cut.begin() + 100);
    pc().Send(cut);
    EXPECT_EQ(ByteOf(pc(), 3000), 0x00);
    EXPECT_TRUE(WaitLogged({"\"boot_timeout\"", "\"received\":254"}));
}

TEST_F(PhoneSimTest, ThePhoneStaysWhatItIsBetweenConnections) {
    StartPhone({{"start", "normal"}, {"serve-forever", "yes"}});
    pc().SetLine(57600, "8N1");
    // Switches the phone off. The Drain after it gives the phone time to act before the connection
    // changes.
    pc().SendLink(14, {4});
    pc().Drain(100);
    // The new Pc is built before the assignment destroys the old one, so the second connection is
    // opened while the first is still up. The server goes on to it only because of serve-forever.
    pc_ = std::make_unique<Pc>("unix:" + dir_ + "/phone.sock");
    ASSERT_TRUE(pc().Connected());
    pc().SetLine(57600, "8N1");
    pc().SendLink(2, {0x14});
    EXPECT_FALSE(pc().ReadLink(2, 400)); // still switched off
    EXPECT_EQ(Logged({"\"connect\""}), 2u);
}

// Times of the phone, on a clock that moves only when the test says.

TEST_F(PhoneSimTest, PowerKeyWakesTheRomWithoutIgnition) {
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"manual-on-ms", "150"}}, true);
    ASSERT_TRUE(WaitLogged({"\"connect\""})); // the phone counts from here
    pc().SetLine(28800, "8E1");
    pc().Send(0x00);
    EXPECT_FALSE(pc().Read(200)); // not yet pressed
    // 149 ms on the phone's clock and then 1 more put the key press at exactly 150. The real waits
    // in the Read calls do not count, so a slow machine cannot change the result.
    clock_.Advance(std::chrono::milliseconds(149));
    pc().Send(0x00);
    EXPECT_FALSE(pc().Read(200));
    clock_.Advance(std::chrono::milliseconds(1));
    pc().Send(0x00);
    EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
}

TEST_F(PhoneSimTest, RomStaysAwakeThreeSecondsAfterTheIgnitionPulse) {
    // Both sides of the limit: after 2999 ms the ROM still prompts, after exactly 3000 it no
    // longer does.
    for (const int ms : {2999, 3000}) {
        SCOPED_TRACE(ms);
        StartPhone({{"start", "off"}, {"chip", "tarn"}}, true);
        pc().SetLine(28800, "8E1");
        pc().SetPins(true, true);
        pc().SetPins(false, true);
        // The three seconds run from when the phone sees DTR drop. Advancing before it has logged
        // that would move the clock ahead of the pulse's end, and the time would be counted from
        // too late a point.
        ASSERT_TRUE(WaitLogged({"\"pins\"", "\"dtr\":0"}));
        clock_.Advance(std::chrono::milliseconds(ms));
        pc().Send(0x00);
        EXPECT_EQ(ByteOf(pc(), 300), ms < 3000 ? 0xA5 : -1);
    }
}

TEST_F(PhoneSimTest, LateAnswerAndExitTextKeepTheirTimes) {
    StartPhone(With(kTsw, {{"late", "mi:0x21 600"}}), true);
    pc().SetLine(115200, "8E1");
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x21, {})), 0x06);
    // The ACK is not delayed, only the answer block. It must be missing at 599 ms and there at
    // 600; the longer real waits just leave room for the threads.
    clock_.Advance(std::chrono::milliseconds(599));
    EXPECT_FALSE(pc().Read(300));
    clock_.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(pc().ReadBlock(1000).mi, 0x22);

    // The exit text: first after the delay, then at its interval, as often as it is repeated.
    for (const int interval : {700, 100}) {
        SCOPED_TRACE(interval);
        KeyValues options{{"start", "off"}, {"exit-text", "EXIT 1"}, {"exit-text-repeat", "2"}};
        // The first round leaves the interval unset and so tests that its default is 700 ms; the
        // second sets 100.
        if (interval != 700) options.push_back({"exit-text-interval-ms", std::to_string(interval)});
        StartPhone(options, true);
        ASSERT_TRUE(SwitchOnTarnWay(pc()));
        EXPECT_FALSE(pc().ReadLink(9, 300));
        // The delay option is not given, so 500 ms is the default delay. With exit-text-repeat 2
        // the text comes twice in all, at 500 ms and one interval later, and a further interval
        // brings nothing.
        clock_.Advance(std::chrono::milliseconds(500));
        EXPECT_TRUE(pc().ReadLink(9, 1000));
        clock_.Advance(std::chrono::milliseconds(interval - 1));
        EXPECT_FALSE(pc().ReadLink(9, 300));
        clock_.Advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(pc().ReadLink(9, 1000));
        clock_.Advance(std::chrono::milliseconds(interval));
        EXPECT_FALSE(pc().ReadLink(9, 300));
    }
}

TEST_F(PhoneSimTest, NoiseDamagesDataOnlyAndTheSameWayForOneSeed) {
    // Every character damaged: the line settings and the modem lines still pass exactly.
    const KeyValues noisy = With(kTsw, {{"line-noise", "1"}, {"seed", "5"}, {"cable", "tracecable"}});
    std::vector<std::string> runs;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        StartPhone(noisy);
        pc().SetLine(115200, "8E1");
        pc().SetPins(false, true);
        for (int i = 0; i < 100 && !(pc().PhonePins() & simwire::kPinCts); ++i) pc().Read(10);
        EXPECT_TRUE(pc().PhonePins() & simwire::kPinCts);
        EXPECT_EQ(pc().PhoneLine(), simwire::LineOf(115200, "8E1"));
        pc().Send(Pc::ControlFrame(0x21, {}));
        ASSERT_TRUE(WaitLogged({"\"noise\"", "\"to\":\"pc\""}));
        // What the phone made of the damaged frame, and how its answer was damaged in turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::string noise;
        for (const std::string& line : server_->Log().Lines()) {
            if (line.find("\"noise\"") != std::string::npos) noise += line.substr(line.find(",\"to\"")) + "\n";
        }
        EXPECT_EQ(Logged({"\"noise\"", "\"to\":\"phone\""}), Pc::ControlFrame(0x21, {}).size());
        runs.push_back(noise);
    }
    EXPECT_EQ(runs[0], runs[1]);
    StartPhone(With(noisy, {{"seed", "6"}}));
    pc().SetLine(115200, "8E1");
    pc().Send(Pc::ControlFrame(0x21, {}));
    ASSERT_TRUE(WaitLogged({"\"noise\"", "\"to\":\"pc\""}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string noise;
    for (const std::string& line : server_->Log().Lines()) {
        if (line.find("\"noise\"") != std::string::npos) noise += line.substr(line.find(",\"to\"")) + "\n";
    }
    EXPECT_NE(noise, runs[0]);
}

TEST_F(PhoneSimTest, CableKinds) {
    struct Case {
        const char* cable;
        // A pin mask and not a flag: it is compared directly with the phone's pins masked by
        // kPinCts.
        uint8_t ctsWithRts;
    };
    for (const Case& c : {Case{"bootbox", 0}, Case{"tracecable", simwire::kPinCts}}) {
        SCOPED_TRACE(c.cable);
        StartPhone({{"cable", c.cable}});
        pc().SetPins(false, true);
        pc().Drain(100);
        EXPECT_EQ(pc().PhonePins() & simwire::kPinCts, c.ctsWithRts);
        // DTR on and RTS off: on the cable that passes RTS back as CTS, this shows that CTS
        // follows RTS and not DTR.
        pc().SetPins(true, false);
        pc().Drain(100);
        EXPECT_EQ(pc().PhonePins() & simwire::kPinCts, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Normal mode

TEST_F(PhoneSimTest, ServiceLinkCommands) {
    StartPhone({{"start", "normal"}, {"voltage", "3712"}, {"model", "MDL12"}, {"sw-date", "24.12.99"},
                {"sw-version", "0x17"}, {"repeat-off", "yes"}});
    pc().SetLine(57600, "8N1");
    struct Case {
        const char* what;
        uint8_t type;
        Bytes request;
        Bytes answer;
    };
    // Answers repeat the request's first byte and then carry 16 bytes padded with zeros, 17 in
    // all. The same name can be asked for by command 7 or read from memory; only the leading byte
    // differs.
    Bytes model{7, 'M', 'D', 'L', '1', '2'};
    model.resize(17, 0);
    Bytes memModel{2, 'M', 'D', 'L', '1', '2'};
    memModel.resize(17, 0);
    // Voltages are 16 bits, low byte first: 3712 is 0x0E80 and arrives as 0x80, 0x0E. The memory
    // reads give a four-byte address and a two-byte count, also low byte first, so {0x70, 0xFF,
    // 0x07, 0x00, 16, 0} asks for 16 bytes from 0x07FF70.
    const Case cases[] = {
        {"ping", 2, {0x14}, {0x14, 0xAA}},
        {"voltage", 14, {2}, {2, 0x80, 0x0E}},
        {"version", 14, {3}, {3, 0x17}},
        {"model", 14, {7}, model},
        {"repeat-off", 14, {5}, {5, 1}},
        {"model location", 2, {0x02, 0x70, 0xFF, 0x07, 0x00, 16, 0}, memModel},
        {"repeat-off location", 2, {0x02, 0xC0, 0xFF, 0x00, 0x00, 2, 0}, {0x02, 0x80, 0x00}},
        {"ignition, DTR off", 14, {1}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc().SendLink(c.type, c.request);
        const auto a = pc().ReadLink(c.type);
        ASSERT_TRUE(a);
        EXPECT_EQ(*a, c.answer);
    }
    pc().SendLink(14, {8});
    const auto date = pc().ReadLink(14);
    ASSERT_TRUE(date);
    ASSERT_EQ(date->size(), 17u);
    EXPECT_EQ(std::string(date->begin() + 1, date->begin() + 9), "24.12.99");

    pc().SetPins(true, false);
    pc().SendLink(14, {1});
    EXPECT_EQ(pc().ReadLink(14), (Bytes{1, 1}));

    // Characters with parity errors (a PC still set for a switch-on program) are not commands.
    pc().SetLine(57600, "8E1");
    // Sent twice on purpose: this phone ignores one switch-off because of its repeat-off flag. If
    // the damaged frames counted, the second would turn it off and the ping at the right framing
    // would fail.
    pc().SendLink(14, {4});
    pc().SendLink(14, {4});
    pc().SendLink(2, {0x14});
    EXPECT_FALSE(pc().ReadLink(2, 300));
    pc().SetLine(57600, "8N1");
    pc().SendLink(2, {0x14});
    EXPECT_TRUE(pc().ReadLink(2));

    // With the repeat-off flag the first switch-off is ignored.
    pc().SendLink(14, {4});
    pc().SendLink(2, {0x14});
    EXPECT_TRUE(pc().ReadLink(2));
    // The flag is spent by the first switch-off, so this second one works and the ping after it
    // stays without an answer.
    pc().SendLink(14, {4});
    pc().SendLink(2, {0x14});
    EXPECT_FALSE(pc().ReadLink(2, 400));
}

TEST_F(PhoneSimTest, ServiceLinkFaultsStrikeTheirCommandsRequest) {
    StartPhone({{"start", "normal"}, {"late", "link:voltage 600"}, {"stray", "link:ping@2 0x41"}}, true);
    pc().SetLine(57600, "8N1");
    pc().SendLink(14, {2});
    ASSERT_TRUE(WaitLogged({"\"fault\"", "\"late\"", "\"voltage\""}));
    clock_.Advance(std::chrono::milliseconds(599));
    EXPECT_FALSE(pc().Read(300));
    clock_.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(pc().ReadLink(14), (Bytes{2, 0x3C, 0x0F}));
    pc().SendLink(14, {2}); // the second request is answered at once
    EXPECT_EQ(pc().ReadLink(14, 300), (Bytes{2, 0x3C, 0x0F}));

    const Bytes ping{2, 2, 0, 0x14, 0xAA};
    pc().SendLink(2, {0x14});
    EXPECT_EQ(pc().ReadBytes(5, 1000), ping);
    pc().SendLink(2, {0x14});
    Bytes strayed{0x41};
    strayed.insert(strayed.end(), ping.begin(), ping.end());
    EXPECT_EQ(pc().ReadBytes(6, 1000), strayed);
    pc().SendLink(2, {0x14});
    EXPECT_EQ(pc().ReadBytes(5, 1000), ping);
}

TEST_F(PhoneSimTest, ServiceLinkVariants) {
    struct Case {
        const char* what;
        KeyValues options;
        uint8_t type;
        Bytes request;
        std::optional<Bytes> answer;
    };
    const Case cases[] = {
        {"ignition stuck high", {{"ignition", "high"}}, 14, {1}, Bytes{1, 1}},
        {"ignition stuck low (DTR on)", {{"ignition", "low"}}, 14, {1}, Bytes{1, 0}},
        {"model withheld", {{"no-answer", "model,date"}}, 14, {7}, std::nullopt},
        {"a phone that never answers", {{"service-link", "silent"}}, 2, {0x14}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPhone(With({{"start", "normal"}}, c.options));
        pc().SetLine(57600, "8N1");
        // DTR is on in all cases, so "stuck low" has to report 0 against the pin.
        pc().SetPins(true, true);
        pc().SendLink(c.type, c.request);
        // Compares optionals, so an expected nullopt means that nothing of that type came within
        // 400 ms.
        EXPECT_EQ(pc().ReadLink(c.type, 400), c.answer);
    }
}

TEST_F(PhoneSimTest, AtCommandSwitchesToTheServiceLink) {
    StartPhone({{"start", "normal"}, {"at-mode", "svc"}});
    pc().SetLine(57600, "8N1");
    pc().SendLink(2, {0x14});
    EXPECT_FALSE(pc().ReadLink(2, 300));
    pc().SetLine(19200, "8N1");
    // Returns the echo together with any reply. No expected text comes near 40 bytes, so each call
    // listens for its full 300 ms and an unwanted extra reply would be seen.
    auto say = [&](const std::string& s) {
        pc().Send(Bytes(s.begin(), s.end()));
        const Bytes got = pc().ReadBytes(40, 300);
        return std::string(got.begin(), got.end());
    };
    // Each command is sent in two parts. The first is only echoed; the phone joins the parts and
    // judges them at the carriage return. "at^sqwe=1" is an error here because this phone was set
    // up for the other command.
    EXPECT_EQ(say("at^sqw"), "at^sqw");
    EXPECT_EQ(say("e=1\r"), "e=1\rERROR\r");
    EXPECT_EQ(say("at^svc"), "at^svc");
    EXPECT_EQ(say("b=1\r"), "b=1\rOK\r");
    // After the OK the phone speaks the service link at 57600, so the PC has to leave the 19200 of
    // the AT commands.
    pc().SetLine(57600, "8N1");
    pc().SendLink(2, {0x14});
    EXPECT_EQ(pc().ReadLink(2), (Bytes{0x14, 0xAA}));
}

// ---------------------------------------------------------------------------------------------
// After the update: the switch-on program brings up the new software.

TEST_F(PhoneSimTest, SwitchOnAfterTheUpdateRunsTheNewSoftware) {
    StartPhone(With(kTsw, {{"sw-date", "01.01.98"}, {"exit-text", "Exit: no SIM"}, {"exit-text-delay-ms", "100"}}));
    pc().SetLine(115200, "8E1");
    // The whole code part is erased, so the old identity with 01.01.98 is gone and the date at the
    // end can only come from the record below.
    ASSERT_EQ(pc().Exchange(0x50, {0x10}).mi, 0x51);
    // Date and time in 16 characters, written to 0x07FF00, where the started software looks for
    // its date.
    const std::string id = "15.08.0113:14:15";
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x07FF00, Bytes(id.begin(), id.end()))), 0x06);
    ASSERT_EQ(pc().Exchange(0x04, {}).mi, 0x00);

    ASSERT_TRUE(WakeTarn(pc(), 19200));
    pc().Send(BootBlock(Blob("SWON TARN", 66)));
    const Bytes report = pc().ReadBytes(3, 1000);
    ASSERT_EQ(report.size(), 3u);
    // Only the last byte of the report is checked here; SwitchOnTarnWay compares all three.
    EXPECT_EQ(report[2], 0xB6);

    pc().SetLine(57600, "8N1");
    const auto text = pc().ReadLink(9, 1500);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text->begin(), text->end()), "Exit: no SIM");
    pc().SendLink(14, {8});
    const auto date = pc().ReadLink(14);
    ASSERT_TRUE(date);
    // Byte 0 repeats the command, so the date begins at 1.
    EXPECT_EQ(std::string(date->begin() + 1, date->begin() + 9), "15.08.01");
}

TEST_F(PhoneSimTest, AbortedUpdateLeavesThePhoneInItsBootRom) {
    StartPhone({{"start", "tsw"}, {"chip", "etarn"}, {"rate", "115200"}});
    pc().SetLine(115200, "8N1");
    ASSERT_EQ(pc().Exchange(0x50, {0x10}).mi, 0x51);
    // The abort comes after the erase and before any record, which leaves the flash empty.
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0xF0, {})), 0x06);
    // The E-Tarn switch-on program runs, but the erased phone has nothing to start.
    pc().SetLine(57600, "8E1");
    pc().SetPins(true, true);
    pc().SetPins(false, true);
    pc().Send(0x55);
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA0);
    pc().Send(BootBlock(Blob("SWON ETARN", 80)));
    // The prompt shows only that the ROM took the program. That no software started is seen from
    // the silent service link and from the log.
    EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().SetLine(57600, "8N1");
    pc().SendLink(2, {0x14});
    EXPECT_FALSE(pc().ReadLink(2, 400));
    EXPECT_EQ(Logged({"switch_on", "no valid software"}), 1u);
}

// The Tarn switch-on as the PC makes it: 19200 baud 8E1, ignition on, 0x00 until the prompt,
// the 66-byte program, then the hold time and 0xB6.
bool SwitchOnTarnWay(Pc& pc) {
    if (!WakeTarn(pc, 19200)) return false;
    pc.Send(BootBlock(Blob("SWON TARN", 66)));
    const Bytes report = pc.ReadBytes(3, 1000);
    // Done before the report is judged, so the PC is set for the service link as soon as the new
    // software may speak, for example with its exit text.
    pc.SetLine(57600, "8N1");
    return report == Bytes{0x64, 0x00, 0xB6};
}

// The E-Tarn switch-on: ignition pulse, 0x55 at 57600 8E1 until the mask, the 80-byte program.
bool SwitchOnEtarn(Pc& pc) {
    pc.SetLine(57600, "8E1");
    pc.SetPins(true, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Here the pulse is over before the 0x55 is sent, and the framing is 8E1; WakeETarn sends it
    // under DTR at 8N1. The ROM has to answer both ways.
    pc.SetPins(false, true);
    pc.Send(0x55);
    if (ByteOf(pc, 1000) != 0xA0) return false;
    pc.Send(BootBlock(Blob("SWON ETARN", 80)));
    const bool prompt = ByteOf(pc, 1000) == 0xA5;
    pc.SetLine(57600, "8N1");
    return prompt;
}

// Split software is closed by its values instead of the final MI_EOT; the switch-on then
// starts the new software as after any other update.
TEST_F(PhoneSimTest, SplitValuesCloseTheUpdateLikeTheFinalEot) {
    StartPhone(With(kTsw, {}));
    pc().SetLine(115200, "8E1");
    // Erases block 1 alone, 0x010000 to 0x01FFFF, which is where the record below goes.
    ASSERT_EQ(pc().Exchange(0x55, {1, 1}).mi, 0x56);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x010000, Bytes(64, 0x5A))), 0x06);
    ASSERT_EQ(pc().Exchange(0xCE, Bytes(16, 7)).mi, 0xCF);
    ASSERT_TRUE(SwitchOnTarnWay(pc()));
    // The new software answers the service link.
    pc().SendLink(2, {0x14});
    EXPECT_EQ(pc().ReadLink(2, 1000), (Bytes{0x14, 0xAA}));
}

std::string LinkText(const std::optional<Bytes>& answer, size_t from, size_t count) {
    // A missing or short answer becomes "(none)", which no test expects, so the failure message
    // says what happened. Otherwise the text runs from the given offset to its first NUL, or for
    // the full count if there is none.
    if (!answer || answer->size() < from + count) return "(none)";
    std::string s(answer->begin() + from, answer->begin() + from + count);
    return s.substr(0, s.find('\0'));
}

TEST_F(PhoneSimTest, NewerPhonesTakeTheTarnSwitchOn) {
    for (const char* chip : {"etarn", "etarnplus"}) {
        SCOPED_TRACE(chip);
        StartPhone({{"start", "off"}, {"chip", chip}});
        // A boot block is not what this ROM takes the older way.
        ASSERT_TRUE(WakeTarn(pc(), 19200));
        pc().Send(BootBlock(Blob("BOT TARN 1 VESSA", 254)));
        EXPECT_EQ(ByteOf(pc(), 1000), 0x00);
        // Wakes the ROM anew, which is needed after the refused block above.
        ASSERT_TRUE(SwitchOnTarnWay(pc()));
        pc().SendLink(2, {0x14});
        EXPECT_EQ(pc().ReadLink(2), (Bytes{0x14, 0xAA}));
    }
}

TEST_F(PhoneSimTest, IdentityIsServedWhereThePcReadsItForTheChipType) {
    for (int type = 0; type <= 5; ++type) {
        SCOPED_TRACE(type);
        StartPhone({{"chip-type", std::to_string(type)}, {"model", "MDL33"}, {"sw-date", "02.03.04"}});
        pc().SetLine(57600, "8N1");
        // Type 3 keeps its identity at 0x87FFxx, the other types at 0x07FFxx. The test reads it at
        // its own place and then looks at the other, so a phone that answered alike at both would
        // fail.
        const uint8_t high = type == 3 ? 0x87 : 0x07, other = type == 3 ? 0x07 : 0x87;
        pc().SendLink(2, {0x02, 0x70, 0xFF, high, 0x00, 16, 0});
        EXPECT_EQ(LinkText(pc().ReadLink(2), 1, 16), "MDL33");
        pc().SendLink(2, {0x02, 0x00, 0xFF, high, 0x00, 16, 0});
        EXPECT_EQ(LinkText(pc().ReadLink(2), 1, 8), "02.03.04");
        pc().SendLink(2, {0x02, 0x70, 0xFF, other, 0x00, 16, 0});
        const auto elsewhere = pc().ReadLink(2);
        ASSERT_TRUE(elsewhere);
        // The repeated command byte and 16 bytes of 0xFF: a read where the phone has nothing is
        // still answered, as blank flash.
        Bytes blank(17, 0xFF);
        blank[0] = 0x02;
        EXPECT_EQ(*elsewhere, blank);
    }
}

TEST_F(PhoneSimTest, NewIdentityAfterTheUpdateOfEachNewerChipType) {
    struct Case {
        int type;
        uint32_t identity; // where the new software carries its date; the model 0x70 further
        bool tarnSwitchOn; // how the PC switches this type on after the update
    };
    for (const Case& c : {Case{3, 0x87FF00, false}, Case{4, 0x07FF00, true}, Case{5, 0x07FF00, true}}) {
        SCOPED_TRACE(c.type);
        StartPhone({{"start", "tsw"}, {"chip-type", std::to_string(c.type)}, {"rate", "115200"}});
        pc().SetLine(115200, "8N1");
        ASSERT_EQ(pc().Exchange(0x50, {0x10}).mi, 0x51);
        const std::string date = "24.12.0618:00:00", model = "NEWMDL";
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(c.identity, Bytes(date.begin(), date.end()))), 0x06);
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(c.identity + 0x70, Bytes(model.begin(), model.end() + 1))), 0x06);
        ASSERT_EQ(pc().Exchange(0x04, {}).mi, 0x00);
        // Types 4 and 5 take the older Tarn switch-on, type 3 the E-Tarn one. Both helpers leave
        // the PC at 57600 8N1 for the service link.
        ASSERT_TRUE(c.tarnSwitchOn ? SwitchOnTarnWay(pc()) : SwitchOnEtarn(pc()));
        // The third address byte, 0x87 or 0x07. The two below it are 0xFF, 0x70 for all three
        // types, as the model lies 0x70 behind the date at 0xFF00.
        const uint8_t high = static_cast<uint8_t>(c.identity >> 16);
        pc().SendLink(2, {0x02, 0x70, 0xFF, high, 0x00, 16, 0});
        EXPECT_EQ(LinkText(pc().ReadLink(2), 1, 16), "NEWMDL");
        pc().SendLink(14, {8});
        EXPECT_EQ(LinkText(pc().ReadLink(14), 1, 8), "24.12.06");
    }
}

TEST(PhonesimFaultPlan, EachFaultStrikesAtItsPointAsOftenAsGiven) {
    phonesim::Options o;
    std::string error;
    for (const auto& [k, v] : KeyValues{{"nak", "mi:0x21@2*2"}, {"error", "record:3 0x70"}, {"bad-check", "0x22*all"},
                                        {"text", "frame:1 A"}, {"text", "frame:1 B"}}) {
        ASSERT_TRUE(phonesim::ApplyOption(o, k, v, error)) << error;
    }
    phonesim::FaultPlan plan(o.faults);
    using phonesim::FaultKind;
    // Describes a control frame from the PC: its number, its MI and how many times that MI has
    // come so far.
    auto block = [](uint32_t frame, uint8_t mi, uint32_t occurrence) {
        phonesim::FaultAt at;
        at.frame = frame;
        at.control = true;
        at.mi = mi;
        at.miOccurrence = occurrence;
        return at;
    };
    // The fault waits for the second 0x21, so the first passes and uses nothing up. Take counts a
    // use only when kind and point both fit.
    EXPECT_FALSE(plan.Take(FaultKind::Nak, block(1, 0x21, 1)));
    EXPECT_TRUE(plan.Take(FaultKind::Nak, block(2, 0x21, 2)));
    EXPECT_TRUE(plan.Take(FaultKind::Nak, block(2, 0x21, 2)));
    EXPECT_FALSE(plan.Take(FaultKind::Nak, block(2, 0x21, 2))); // both uses taken
    EXPECT_FALSE(plan.Take(FaultKind::Error, block(2, 0x21, 2))); // another kind's point

    // A data record: control stays unset and it has a record number of its own beside the frame
    // number.
    phonesim::FaultAt record;
    record.frame = 3;
    record.record = 3;
    EXPECT_FALSE(plan.Take(FaultKind::Error, block(3, 0x00, 1))); // a control block is no record
    EXPECT_TRUE(plan.Take(FaultKind::Error, record));
    EXPECT_FALSE(plan.Take(FaultKind::Error, record));

    phonesim::FaultAt own;
    // Marks a block that the phone sends itself. A bad-check fault applies to those, not to frames
    // from the PC.
    own.own = true;
    own.mi = 0x22;
    // Twelve tries stand for "*all": a fault with a use count of one or two would long be spent.
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(plan.Take(FaultKind::BadCheck, own)) << i;
    EXPECT_FALSE(plan.Take(FaultKind::BadCheck, block(1, 0x22, 1))); // the PC's 0x22 is not the phone's

    // Two faults of one kind at one point: one after the other.
    const phonesim::Fault* a = plan.Take(FaultKind::Text, block(1, 0x21, 1));
    const phonesim::Fault* b = plan.Take(FaultKind::Text, block(1, 0x21, 1));
    ASSERT_TRUE(a && b);
    // The order is that in which the options were given, A before B.
    EXPECT_EQ(a->text + b->text, "AB");
    EXPECT_FALSE(plan.Take(FaultKind::Text, block(1, 0x21, 1)));
}

TEST(PhonesimOptions, ScenarioLinesAndErrors) {
    const testsupport::ScratchDir dir("phonesim-opt");
    const std::string path = dir.File("s.txt");
    {
        std::ofstream f(path);
        f << "# a HiTarn phone\nchip = hitarn\n  voltage=3300  \nnak = mi:0x21@2*4\nflash-chips = 0001:00a4 0089:0018\n";
    }
    phonesim::Options o;
    std::string error;
    EXPECT_TRUE(phonesim::LoadScenario(o, path, error)) << error;
    EXPECT_EQ(o.chip, phonesim::Chip::HiTarn);
    EXPECT_EQ(o.chipType, 1);
    EXPECT_EQ(o.voltageMv, 3300);
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0].kind, phonesim::FaultKind::Nak);
    EXPECT_EQ(o.faults[0].at.kind, phonesim::FaultPoint::Mi);
    EXPECT_EQ(o.faults[0].at.number, 0x21u);
    EXPECT_EQ(o.faults[0].at.occurrence, 2u);
    EXPECT_EQ(o.faults[0].count, 4u);
    ASSERT_EQ(o.flashChips.size(), 2u);
    EXPECT_EQ(o.flashChips[0].device, 0xA4);
    {
        std::ofstream f(path);
        f << "chip = tarn\nvoltage = lots\n";
    }
    EXPECT_FALSE(phonesim::LoadScenario(o, path, error));
    EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    for (const char* bad : {"frame:0", "mi:0x100", "area:3", "frame", "link:switch-off", "link:ping@0"}) {
        phonesim::FaultPoint p;
        EXPECT_FALSE(phonesim::ParseFaultPoint(bad, p)) << bad;
    }
    phonesim::FaultPoint link;
    ASSERT_TRUE(phonesim::ParseFaultPoint("link:repeat-off@3", link));
    EXPECT_EQ(link.kind, phonesim::FaultPoint::Link);
    EXPECT_EQ(link.number, static_cast<uint32_t>(phonesim::Command::RepeatOff));
    EXPECT_EQ(link.occurrence, 3u);

    // The noisy line and the stray character: values taken, and values refused.
    phonesim::Options n;
    for (const auto& [k, v] : KeyValues{{"line-noise", "1e-4"}, {"seed", "77"}, {"stray", "mi:0x53"},
                                        {"stray", "record:2 0x41"}, {"late", "link:date 900"}}) {
        EXPECT_TRUE(phonesim::ApplyOption(n, k, v, error)) << k << " = " << v << ": " << error;
    }
    EXPECT_DOUBLE_EQ(n.lineNoise, 1e-4);
    EXPECT_EQ(n.seed, 77u);
    ASSERT_EQ(n.faults.size(), 3u);
    EXPECT_EQ(n.faults[0].data, std::vector<uint8_t>{0x3F});
    EXPECT_EQ(n.faults[1].data, std::vector<uint8_t>{0x41});
    EXPECT_EQ(n.faults[2].ms, 900u);
    for (const auto& [k, v] : KeyValues{{"line-noise", "1.5"}, {"line-noise", "-0.1"}, {"line-noise", "often"},
                                        {"line-noise", ""}, {"seed", "-3"}, {"stray", "mi:0x53 0x41 0x42"},
                                        {"stray", "mi:0x53 0x100"}, {"nak", "link:ping"}, {"error", "link:ping 0x10"}}) {
        EXPECT_FALSE(phonesim::ApplyOption(n, k, v, error)) << k << " = " << v;
    }
}

// NOR flash programs by clearing bits: programming a byte again succeeds as long as no bit must
// go from 0 to 1, and leaves old AND new; the first byte that needs a 1 stops the record there.
TEST(Flash, ProgramsByClearingBitsOnly) {
    struct Case {
        const char* what;
        bool oldSoftware;
        std::vector<uint8_t> first, second; // second programmed over first at the same address
        bool secondOk;
        uint32_t failedAt;                  // when !secondOk
        std::vector<uint8_t> after;         // what the flash reads afterwards
    };
    const Case cases[] = {
        {"the same value again", false, {0xD1, 0x00, 0xFF}, {0xD1, 0x00, 0xFF}, true, 0, {0xD1, 0x00, 0xFF}},
        {"only bits cleared", false, {0xF7, 0x3C}, {0x71, 0x0C}, true, 0, {0x71, 0x0C}},
        {"a bit to set in the second byte", false, {0xD1, 0xC4}, {0xD1, 0xD1}, false, 0x10101, {0xD1, 0xC4}},
        {"a bit to set stops the record there", false, {0x0F, 0xFF}, {0x1F, 0x00}, false, 0x10100, {0x0F, 0xFF}},
        {"old software: zeros take only zeros", true, {}, {0x00, 0x01}, false, 0x10101, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        phonesim::Flash flash(0x10000, 0x1000, 0x1000, c.oldSoftware);
        uint32_t failedAt = 0xDEAD;
        if (!c.first.empty()) {
            ASSERT_TRUE(flash.Program(0x10100, c.first.data(), c.first.size(), failedAt));
        }
        EXPECT_EQ(flash.Program(0x10100, c.second.data(), c.second.size(), failedAt), c.secondOk);
        if (!c.secondOk) {
            EXPECT_EQ(failedAt, c.failedAt);
        }
        for (size_t i = 0; i < c.after.size(); ++i) {
            uint8_t value = 0;
            ASSERT_TRUE(flash.Read(0x10100 + static_cast<uint32_t>(i), value));
            EXPECT_EQ(value, c.after[i]) << "byte " << i;
        }
    }
    // An erase makes every bit 1 again.
    phonesim::Flash flash(0x10000, 0x1000, 0x1000, true);
    const uint8_t value = 0x5A;
    uint32_t failedAt = 0;
    EXPECT_FALSE(flash.Program(0x10000, &value, 1, failedAt));
    ASSERT_TRUE(flash.EraseBlocks(0, 0));
    EXPECT_TRUE(flash.Program(0x10000, &value, 1, failedAt));
    EXPECT_FALSE(flash.Program(0x11000, &value, 1, failedAt)); // outside
    EXPECT_EQ(failedAt, 0x11000u);
}

// The dump is whole or not there: through a fresh name renamed into place, so a link at its
// name is replaced, and a write that fails (a full disk) is an error, not an empty dump.
TEST(FlashDump, WholeOrNotAtAllNeverThroughALink) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("flashdump_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "victim") << "precious\n";
    fs::create_symlink(dir / "victim", dir / "flash.txt");
    phonesim::Flash flash(0x10000, 0x1000, 0x1000, false);
    const uint8_t bytes[] = {0x12, 0x34};
    uint32_t failedAt = 0;
    ASSERT_TRUE(flash.Program(0x10020, bytes, 2, failedAt));
    std::string error;
    ASSERT_TRUE(flash.WriteDump((dir / "flash.txt").string(), error)) << error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "flash.txt")));
    std::ifstream victim(dir / "victim"), dump(dir / "flash.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious\n");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(dump), {}), "010020: 12 34\n");
    EXPECT_FALSE(flash.WriteDump("/dev/full", error));
    EXPECT_EQ(error, "flash dump /dev/full: No space left on device");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2); // no temporary left
    fs::remove_all(dir);
}

} // namespace
