// The Tarn/HiTarn boot of the real program, seen from the phone: the ignition pulses, the
// blocks by their tags in order, the loader's rate, and how the boot fails.
#include "program_run_fixture.h"
#include "report/exitcodes.h"

#include <chrono>
#include <sys/resource.h>
#include <thread>

namespace {

using phonerun::Event;
using phonerun::PhoneRun;

constexpr const char* kConnecting = "trying to connect to mobile with Tarn/HiTarn-Boot-Strap-Loader....";

class TarnBoot : public PhoneRun {
protected:
    // The run went on from the boot to the end of the update: exit code 0, and the phone's
    // flash holds the image's records and the date stamp.
    void ExpectUpdated(int status) {
        EXPECT_EQ(status, 0) << output_;
        std::string said;
        EXPECT_TRUE(FlashEqualsImage(said)) << said;
    }
};

TEST_F(TarnBoot, BlocksFitTheChipAsicRateAndCable) {
    struct Case {
        const char* name;
        int chipType, asicType;
        std::vector<std::string> phone;
        const char* ini;
        const char* host;
        std::vector<std::string> tags;
        long bootBaud, loaderBaud; // loaderBaud 0: the loader keeps the boot rate
    };
    const std::vector<std::string> tarn = {"BOT TARN 2", "BOT TARN 3"};
    const auto Tarn = [&](const char* first, const char* last) {
        return std::vector<std::string>{first, tarn[0], tarn[1], last};
    };
    const auto HiTarn = [](const char* first, const char* last) {
        return std::vector<std::string>{first, "BOT HITARN 2", "BOT HITARN 3", last};
    };
    const Case cases[] = {
        {"Tarn Vessa at the doubled rate", 0, 1, {"--chip", "tarn", "--asic", "vessa"}, "", "dos",
         Tarn("BOT TARN 1 VESSA", "BOT TARN 4 DOUBLE"), 28800, 57600},
        {"Tarn Orlen at 115200 without doubling", 0, 0, {"--chip", "tarn", "--asic", "orlen"},
         "BAUDRATE = 115200\nDOUBLERATE = NO\n", "dos", Tarn("BOT TARN 1 ORLEN", "BOT TARN 4 NORMAL"), 115200, 0},
        {"Tarn on the fast card under DOS", 0, 1, {"--chip", "tarn", "--asic", "vessa"}, "FASTBOOT = YES\n", "dos",
         Tarn("BOT TARN 1 VESSA", "BOT TARN 4 DOUBLE"), 101500, 203000},
        {"Tarn on the fast card under Windows", 0, 1, {"--chip", "tarn", "--asic", "vessa"}, "FASTBOOT = YES\n",
         "win95", Tarn("BOT TARN 1 VESSA", "BOT TARN 4 NORMAL"), 101500, 0},
        {"Tarn on the fast card under Windows told to ignore it", 0, 1, {"--chip", "tarn", "--asic", "vessa"},
         "FASTBOOT = YES\nIGNORE_WIN = YES\n", "win95", Tarn("BOT TARN 1 VESSA", "BOT TARN 4 DOUBLE"), 101500,
         203000},
        {"HiTarn on a boot box", 1, 1, {"--chip", "hitarn", "--asic", "vessa"}, "CHECKBOOTBOX = YES\n", "dos",
         HiTarn("BOT HITARN 1 VESSA", "BOT HITARN 4 NORMAL"), 28800, 115200},
        {"HiTarn on a trace cable", 2, 1, {"--chip", "hitarn", "--asic", "vessa", "--cable", "tracecable"},
         "CHECKBOOTBOX = YES\n", "dos", HiTarn("BOT HITARN 1 VESSA", "BOT HITARN 4 TRACECABLE"), 28800, 57600},
        {"HiTarn with the boot-box check off", 1, 1, {"--chip", "hitarn", "--asic", "vessa"},
         "CHECKBOOTBOX = NO\n", "dos", HiTarn("BOT HITARN 1 VESSA", "BOT HITARN 4 NORMAL"), 28800, 115200},
        {"HiTarn on the fast card", 2, 1, {"--chip", "hitarn", "--asic", "vessa"}, "FASTBOOT = YES\n", "dos",
         HiTarn("BOT HITARN 1 VESSA", "BOT HITARN 4 FAST"), 101500, 203000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image(c.chipType, c.asicType);
        Phone(c.phone);
        ExpectUpdated(Run(c.ini, "", "", c.host));
        EXPECT_TRUE(Shows(kConnecting)) << output_;
        EXPECT_EQ(BlockTags(), c.tags);
        const auto sync = BootEvents("boot_sync");
        ASSERT_EQ(sync.size(), 1u);
        EXPECT_EQ(sync[0].Number("baud"), c.bootBaud);
        // The loader announced itself and then listens at its rate.
        EXPECT_EQ(Events("mi_out").at(0).Field("mi"), "0x01");
        const auto rate = Events("loader_rate");
        if (c.loaderBaud) {
            ASSERT_EQ(rate.size(), 1u);
            EXPECT_EQ(rate[0].Number("baud"), c.loaderBaud);
        } else {
            EXPECT_TRUE(rate.empty()) << rate[0].line;
        }
        // One pulse woke the phone.
        std::vector<long> lengths, gaps;
        Pulses(lengths, gaps);
        ASSERT_EQ(lengths.size(), 1u);
        // The PC's pulse is the first of its table; the phone times each line change when it
        // gets to run, so on a busy machine its reading may be a few ms off either way.
        EXPECT_TRUE(Traced("Tarn boot: ignition pulse (ms): 210")) << testing::PrintToString(TraceLines());
        EXPECT_GE(lengths[0], 200);
        EXPECT_LE(lengths[0], 240);
        EXPECT_TRUE(Traced("Tarn boot result (0 taken, 1 four attempts failed, 255 phone block): 0"));
    }
}

// The whole run of the demo: the update, then the phone switched on and tested.
TEST_F(TarnBoot, UpdatedPhoneIsSwitchedOnAndTested) {
    Image(0, 1, 32 * 1024);
    Phone({"--chip", "tarn", "--asic", "vessa"});
    ExpectUpdated(Run("SWITCH_ON = YES\n"));
    EXPECT_TRUE(Shows("software-update was successfully done")) << output_;
    EXPECT_EQ(Events("update_done").size(), 1u);
    ASSERT_EQ(Events("switch_on").size(), 1u);
    EXPECT_EQ(Events("switch_on")[0].Field("result"), "normal mode");
}

TEST_F(TarnBoot, SetChosenAndBlocksAreTraced) {
    Image(1, 1);
    Phone({"--chip", "hitarn", "--asic", "vessa", "--cable", "tracecable"});
    ExpectUpdated(Run("CHECKBOOTBOX = YES\n"));
    EXPECT_TRUE(Traced("update step entered (main state, name): 1 \"Anbooten Tarn/HiTarn\""));
    EXPECT_TRUE(Traced("built-in boot blocks chosen: HiTarn, Vessa, trace cable"));
    for (const char* name : {"BOT HITARN 1 VESSA", "BOT HITARN 2", "BOT HITARN 3", "BOT HITARN 4 TRACECABLE"})
        EXPECT_TRUE(Traced(std::string("built-in boot block (name): \"") + name + "\"")) << name;
    EXPECT_TRUE(Traced("Tarn boot: all blocks taken"));
}

TEST_F(TarnBoot, ManualIgnitionWaitsForThePowerKey) {
    Image(0, 1);
    Phone({"--chip", "tarn", "--asic", "vessa", "--manual-on-ms", "1500"});
    ExpectUpdated(Run("IGNITION = MANUAL\n"));
    EXPECT_TRUE(Shows("IGNITION = MANUAL == > you have to switch on the mobile yourself manual\n ")) << output_;
    std::vector<long> lengths, gaps;
    Pulses(lengths, gaps);
    EXPECT_TRUE(lengths.empty()); // no ignition pulse
    EXPECT_EQ(BlockTags().size(), 4u);
    EXPECT_GE(BootEvents("boot_sync").at(0).Number("t") - Events("connect").at(0).Number("t"), 1400);
}

// The pulses of the automatic wake-up, 500 ms apart, as long as the phone does not answer.
// ESC is typed once three pulses have been seen; the program looks at the keyboard between
// pulses, so one or (on a loaded machine, where the phone logs the line late) two more may
// have begun by then: each of them must still have the length of its turn.
TEST_F(TarnBoot, PulsesWalkTheirLengthsUntilEsc) {
    Image(0, 1);
    // A boot ROM that listens at another rate never hears the wake-up bytes.
    Phone({"--chip", "tarn", "--boot-rate", "115200"});
    auto tavo = Start("EXT_ERROR_INFO = YES\n");
    size_t seen = 0;
    for (int i = 0; i < 600 && seen < 3; ++i) {
        std::vector<long> lengths, gaps;
        Pulses(lengths, gaps);
        seen = lengths.size();
        if (seen < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tavo->Write("\x1b");
    EXPECT_EQ(tavo->Wait(20000), ExitStatus(302));
    output_ = tavo->Output();
    StopPhone();
    EXPECT_TRUE(Shows("\naborted by user while trying to connect to mobile\n")) << output_;
    std::vector<long> lengths, gaps;
    Pulses(lengths, gaps);
    ASSERT_GE(seen, 3u);
    EXPECT_GE(lengths.size(), seen);
    EXPECT_LE(lengths.size(), seen + 2) << "ESC did not end the wake-up";
    // 210, 215, 220, 225, then from 200 on again: exactly so in the trace. On the line a busy
    // machine makes a pulse longer, and the phone, which times the line as it reads it, may read
    // the rise later than the fall: a few ms either way.
    const auto walk = [](size_t i) { return 200 + 5 * static_cast<long>((i + 2) % 6); };
    std::vector<long> traced;
    for (const std::string& l : TraceLines())
        if (l.find("ignition pulse (ms)") != std::string::npos) traced.push_back(std::stol(l.substr(l.rfind(' ') + 1)));
    EXPECT_GE(traced.size(), lengths.size());
    for (size_t i = 0; i < traced.size(); ++i) EXPECT_EQ(traced[i], walk(i)) << i;
    for (size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_GE(lengths[i], walk(i) - 15) << i;
        EXPECT_LE(lengths[i], walk(i) + 30) << i;
    }
    // Eight wake-up bytes with 30 ms of listening after each but the last, then 500 ms. A
    // loaded machine oversleeps each of those nine waits (seen up to 80 ms in all with two
    // cores busy four times over), the phone's log of the line is late either way.
    for (long gap : gaps) {
        EXPECT_GE(gap, 7 * 30 + 500 - 60);
        EXPECT_LE(gap, 7 * 30 + 500 + 150);
    }
}

TEST_F(TarnBoot, PulseLengthsWrapAround) {
    Image(0, 1);
    // Twenty times faster than real time: many rounds in a short test.
    auto tavo = Start("", "unplugged", "dos", "20");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    tavo->Write("\x1b");
    EXPECT_EQ(tavo->Wait(20000), ExitStatus(302));
    std::vector<std::string> pulses;
    for (const std::string& l : TraceLines())
        if (l.find("ignition pulse (ms)") != std::string::npos) pulses.push_back(l.substr(l.rfind(' ') + 1));
    ASSERT_GE(pulses.size(), 8u);
    const std::vector<std::string> first(pulses.begin(), pulses.begin() + 8);
    EXPECT_EQ(first, (std::vector<std::string>{"210", "215", "220", "225", "200", "205", "210", "215"}));
    EXPECT_TRUE(Traced("ESC pressed"));
}

TEST_F(TarnBoot, EscEndsTheWakeUpAndTheUpload) {
    struct Case {
        const char* name;
        std::vector<std::string> phone;
        const char* ini;
        int status;
        const char* message;
        size_t blocks; // blocks the phone saw
    };
    const Case cases[] = {
        {"automatic wake-up", {"--chip", "tarn", "--boot-rate", "115200"}, "", 302, "\naborted by user while trying to connect to mobile\n", 0},
        {"manual wake-up", {"--chip", "tarn"}, "IGNITION = MANUAL\n", 302,
         "\naborted by user while trying to connect to mobile\n", 0},
        // The phone woke on the first pulse: the key is first looked at while a prompt is awaited.
        {"upload", {"--chip", "tarn", "--asic", "vessa"}, "", 301,
         "\ninterruption while transmitting the boot-strap-loader\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image(0, 1);
        Phone(c.phone);
        EXPECT_EQ(Run(std::string("EXT_ERROR_INFO = YES\n") + c.ini, "\x1b"), ExitStatus(c.status)) << output_;
        EXPECT_TRUE(Shows(c.message)) << output_;
        EXPECT_TRUE(Shows("\ninternal error in module pcseri\\tarnyc, line ")) << output_;
        EXPECT_EQ(BlockTags().size(), c.blocks);
    }
}

// A cable that goes away in a wait without a time-out ends that wait, which meanwhile costs no
// core: the phone is then as silent as one that never answers, the line that says so names port
// and device, and the run ends where the loader is awaited (116).
TEST_F(TarnBoot, LostCableEndsTheWaitsWithoutATimeOut) {
    struct Case {
        const char* name;
        std::vector<std::string> phone;
        const char* lostAfter; // the event after which the phone is killed
        size_t blocks;
    };
    const Case cases[] = {
        {"at the boot prompt", {"--chip", "tarn", "--asic", "vessa", "--boot-silent-after", "1"}, "\"event\":\"block\"", 1},
        // The ROM listens at another rate: the wake-up goes on round after round.
        {"in the wake-up", {"--chip", "tarn", "--boot-rate", "115200"}, "\"event\":\"pins\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image(0, 1);
        Phone(c.phone);
        auto tavo = Start("", "", "dos", "1", true);
        bool seen = false;
        for (int i = 0; i < 1000 && !seen; ++i) {
            seen = testsupport::ReadFile(dir_ / "events.jsonl").find(c.lostAfter) != std::string::npos;
            if (!seen) usleep(10000);
        }
        ASSERT_TRUE(seen) << c.lostAfter;
        rusage before {}, after {};
        getrusage(RUSAGE_CHILDREN, &before);
        const auto held = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2)); // the wait goes on meanwhile
        EXPECT_EQ(BlockTags().size(), c.blocks);
        phone_->Kill(); // the phone dies under the wait
        const int status = tavo->Wait(20000);
        getrusage(RUSAGE_CHILDREN, &after);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - held).count();
        const auto seconds = [](const rusage& r) {
            return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                   static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        output_ = tavo->Output();
        StopPhone();
        EXPECT_EQ(status, 116) << output_;
        EXPECT_LT(wall, 15.0);
        // A wait that spins takes the 2 s it was held, and more.
        EXPECT_LT(seconds(after) - seconds(before), 1.0) << "the wait spins";
        const std::string lost = "COM1 -> " + phone_->Address() + ": the device closed the connection";
        const size_t at = output_.find(lost);
        EXPECT_NE(at, std::string::npos) << output_;
        EXPECT_EQ(output_.find(lost, at + 1), std::string::npos) << output_;
        EXPECT_TRUE(Shows("Nothing else received")) << output_;
        EXPECT_TRUE(Traced("program ends with exit code: 116"));
    }
}

// Keys other than ESC are read and passed over.
TEST_F(TarnBoot, OtherKeysDoNotStopTheBoot) {
    Image(0, 1);
    Phone({"--chip", "tarn", "--asic", "vessa"});
    ExpectUpdated(Run("", "xyz\r"));
    EXPECT_EQ(BlockTags().size(), 4u);
}

TEST_F(TarnBoot, BlockRefusedFourTimes) {
    Image(0, 1); // Tarn blocks for a HiTarn phone
    Phone({"--chip", "hitarn", "--asic", "vessa"});
    EXPECT_EQ(Run(""), 1) << output_;
    EXPECT_TRUE(Shows("\nafter connecting mobile with Tarn/HighTarn invalid character received!")) << output_;
    EXPECT_EQ(Events("block_refused").size(), 4u);
    EXPECT_EQ(BlockTags(), std::vector<std::string>(4, "BOT TARN 1 VESSA"));
    std::vector<long> lengths, gaps;
    Pulses(lengths, gaps);
    EXPECT_EQ(lengths.size(), 4u); // a new wake-up for every attempt
    for (int attempt = 1; attempt <= 4; ++attempt)
        EXPECT_TRUE(Traced("Tarn boot: blocks not taken, attempts so far: " + std::to_string(attempt))) << attempt;
    EXPECT_TRUE(Traced("Tarn boot result (0 taken, 1 four attempts failed, 255 phone block): 1"));
}

class TarnBootFiles : public TarnBoot {
protected:
    // A block file: the tag, a NUL, then bytes of its own, length bytes in all.
    void BlockFile(const std::string& name, const std::string& tag, size_t length) {
        std::string bytes = tag.empty() ? "" : tag + std::string(1, '\0');
        while (bytes.size() < length) bytes.push_back(static_cast<char>(0x40 + bytes.size() % 61));
        bytes.resize(length);
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
};

TEST_F(TarnBootFiles, FileReplacesTheFirstBlock) {
    Image(0, 1);
    BlockFile("FIRST.BOT", "BOT TARN 1 VESSA", 200);
    Phone({"--chip", "tarn", "--asic", "vessa"});
    ExpectUpdated(Run("BOT_FILES 1 = \"FIRST.BOT\"\n"));
    const auto blocks = BootEvents("block");
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].Field("tag"), "BOT TARN 1 VESSA");
    EXPECT_EQ(blocks[0].Number("length"), 200);
    EXPECT_EQ(blocks[3].Field("tag"), "BOT TARN 4 DOUBLE");
    EXPECT_TRUE(Traced("boot block from a file (name): \"FIRST.BOT\""));
}

// Files 4 and 5 without tags: the phone takes five blocks, the fifth starting the loader.
TEST_F(TarnBootFiles, FileAddsAFifthBlock) {
    Image(0, 1);
    BlockFile("FOURTH.BOT", "", 100);
    BlockFile("FIFTH.BOT", "", 254); // the longest a block file may be
    Phone({"--chip", "tarn", "--asic", "vessa", "--boot-blocks", "5"});
    ExpectUpdated(Run("BAUDRATE = 57600\nDOUBLERATE = NO\nBOT_FILES 4 = \"FOURTH.BOT\"\nBOT_FILES 5 = \"FIFTH.BOT\"\n"));
    const auto blocks = BootEvents("block");
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[2].Field("tag"), "BOT TARN 3");
    EXPECT_EQ(blocks[3].Number("length"), 100);
    EXPECT_EQ(blocks[4].Number("index"), 5);
    EXPECT_EQ(blocks[4].Number("length"), 254);
    EXPECT_TRUE(Events("loader_rate").empty()); // untagged blocks keep the boot rate
}

// The built-in block 4 already starts the loader: its first control block comes where the
// prompt for block 5 was awaited, and the update goes on from there.
TEST_F(TarnBootFiles, LoaderThatStartsBeforeTheLastBlock) {
    Image(0, 1);
    BlockFile("FIFTH.BOT", "", 50);
    Phone({"--chip", "tarn", "--asic", "vessa"});
    ExpectUpdated(Run("BOT_FILES 5 = \"FIFTH.BOT\"\n"));
    EXPECT_EQ(BlockTags().size(), 4u);
    EXPECT_TRUE(Traced("Tarn boot result (0 taken, 1 four attempts failed, 255 phone block): 255"));
    EXPECT_FALSE(Shows("....")) << output_;
}

TEST_F(TarnBootFiles, FilesThatCannotBeBlocks) {
    BlockFile("LONG.BOT", "", 255);
    BlockFile("EMPTY.BOT", "", 0);
    struct Case {
        const char* ini;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"BOT_FILES 1 = \"MISSING.BOT\"\n", 303, "\nfile MISSING.BOT not found !!\n"},
        {"BOT_FILES 3 = \"LONG.BOT\"\n", 306, "\nfile LONG.BOT bigger than 255 bytes !\n"},
        {"BOT_FILES 2 = \"EMPTY.BOT\"\n", 305, "\nproblems while reading file EMPTY.BOT !\n"},
    };
    Image(0, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        EXPECT_EQ(Run(std::string("EXT_ERROR_INFO = YES\n") + c.ini, "", "unplugged"), ExitStatus(c.status)) << output_;
        EXPECT_TRUE(Shows(c.message)) << output_;
        EXPECT_TRUE(Shows("!!! exitcode " + std::to_string(c.status) + " !!!")) << output_;
        EXPECT_FALSE(Shows("trying to connect")) << output_;
    }
    // Without the extended error output the internal-error report names only the place.
    EXPECT_EQ(Run("BOT_FILES 1 = \"MISSING.BOT\"\n", "", "unplugged"), ExitStatus(303)) << output_;
    EXPECT_FALSE(Shows("not found")) << output_;
}

} // namespace
