#include "scratch.h"

#include "simwire/simwire.h"
#include "simwire/socket.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace simwire;

TEST(SimwireCodec, EncodesEachMessageType) {
    std::vector<uint8_t> out;
    AppendHello(out);
    AppendLine(out, Line{115200, 8, 'E', 1});
    const uint8_t data[] = {0xFF, 0x00};
    AppendData(out, data, 2);
    AppendPins(out, kPinDtr | kPinRts);
    const std::vector<uint8_t> expected = {
        0x00, 9, 's', 'i', 'm', 'w', 'i', 'r', 'e', '/', '1',
        0x01, 7, 0x00, 0xC2, 0x01, 0x00, 8, 'E', 1,
        0x02, 2, 0xFF, 0x00,
        0x03, 1, 0x03};
    EXPECT_EQ(out, expected);
}

TEST(SimwireCodec, DecodesAcrossSplitReads) {
    std::vector<uint8_t> out;
    AppendHello(out);
    AppendLine(out, Line{57600, 7, 'O', 2});
    Decoder d;
    Message m;
    // Feed one byte at a time: no message may appear before its last byte.
    size_t complete = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        d.Feed(&out[i], 1);
        while (d.Next(m)) {
            ++complete;
            if (complete == 1) {
                EXPECT_TRUE(IsHello(m));
                EXPECT_EQ(i, 10u);
            } else {
                Line l;
                ASSERT_TRUE(ParseLine(m, l));
                EXPECT_EQ(l, (Line{57600, 7, 'O', 2}));
                EXPECT_EQ(i, out.size() - 1);
            }
        }
    }
    EXPECT_EQ(complete, 2u);
    EXPECT_EQ(d.Buffered(), 0u);
}

TEST(SimwireCodec, SplitsLongDataAndRejectsMalformed) {
    std::vector<uint8_t> big(600, 0xAB), out;
    AppendData(out, big.data(), big.size());
    Decoder d;
    d.Feed(out.data(), out.size());
    Message m;
    std::vector<size_t> sizes;
    while (d.Next(m)) {
        EXPECT_EQ(m.type, kData);
        sizes.push_back(m.payload.size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{255, 255, 90}));

    Line l;
    Message bad{kLine, {0, 0, 0, 0, 8, 'N', 1}}; // baud 0
    EXPECT_FALSE(ParseLine(bad, l));
    bad.payload = {0x80, 0x25, 0, 0, 9, 'N', 1}; // 9 data bits
    EXPECT_FALSE(ParseLine(bad, l));
    bad.payload = {0x80, 0x25, 0, 0, 8, 'X', 1};
    EXPECT_FALSE(ParseLine(bad, l));
    Message hello{kHello, {'s', 'i', 'm'}};
    EXPECT_FALSE(IsHello(hello));
}

TEST(SimwireReception, RateToleranceAndFraming) {
    const Line pc{115200, 8, 'E', 1};
    struct Case { Line sender; Reception expected; };
    const Case cases[] = {
        {{115200, 8, 'E', 1}, Reception::Intact},
        {{115000, 8, 'E', 1}, Reception::Intact},       // the V4 "115000" is within 3 %
        {{118600, 8, 'E', 1}, Reception::Intact},       // +2.95 %
        {{119000, 8, 'E', 1}, Reception::Garbled},      // +3.3 %
        {{57600, 8, 'E', 1}, Reception::Garbled},
        {{115200, 8, 'N', 1}, Reception::FramingError},
        {{115200, 8, 'E', 2}, Reception::FramingError},
    };
    for (const auto& c : cases) EXPECT_EQ(Receive(c.sender, pc), c.expected) << Describe(c.sender);
}

TEST(SimwireReception, CharacterTime) {
    EXPECT_EQ(CharBits(Line{115200, 8, 'E', 1}), 11u);
    EXPECT_EQ(CharBits(Line{9600, 7, 'N', 2}), 10u);
    EXPECT_EQ(CharNanos(Line{115200, 8, 'N', 1}), 86805u);
}

// A framing written as Describe writes it gives back the same line.
TEST(SimwireLine, FramingTextMakesTheLine) {
    const struct {
        uint32_t baud;
        const char* framing;
        Line expected;
    } cases[] = {
        {115200, "8E1", Line{115200, 8, 'E', 1}},
        {19200, "8N1", Line{19200, 8, 'N', 1}},
        {406000, "7O2", Line{406000, 7, 'O', 2}},
        {300, "5M1", Line{300, 5, 'M', 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineOf(c.baud, c.framing), c.expected) << c.framing;
        EXPECT_EQ(Describe(LineOf(c.baud, c.framing)), std::to_string(c.baud) + " " + c.framing);
    }
}

// A peer that finds the socket's path must find it listening: the path appears only then, and
// a stale socket left by an earlier phone is replaced.
TEST(SimwireSocket, PathAppearsListeningAndReplacesAStaleOne) {
    const testsupport::ScratchDir scratch("simwire-sock");
    const std::string dir = scratch.Path(), path = dir + "/cable", address = "unix:" + path;
    std::string error;
    for (int round = 0; round < 2; ++round) {
        const int listenFd = simwire::Listen(address, error);
        ASSERT_GE(listenFd, 0) << error;
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        const int peer = simwire::Connect(address, error);
        EXPECT_GE(peer, 0) << error;
        if (peer >= 0) close(peer);
        close(listenFd); // leaves a stale socket file for the next round
    }
    // Nothing of the set-up is left beside the path.
    int entries = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++entries;
        closedir(d);
    }
    EXPECT_EQ(entries, 1);
}
