// Normal mode: the service link's commands, their faults and variants, and the AT switch.
#include "phonesim_fixture.h"

#include <functional>

namespace {

using namespace phonesimtest;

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
    Bytes model{7, 'M', 'D', 'L', '1', '2'};
    model.resize(17, 0);
    Bytes memModel{2, 'M', 'D', 'L', '1', '2'};
    memModel.resize(17, 0);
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
        pc().SetPins(true, true);
        pc().SendLink(c.type, c.request);
        EXPECT_EQ(pc().ReadLink(c.type, 400), c.answer);
    }
}

TEST_F(PhoneSimTest, AtCommandSwitchesToTheServiceLink) {
    StartPhone({{"start", "normal"}, {"at-mode", "svc"}});
    pc().SetLine(57600, "8N1");
    pc().SendLink(2, {0x14});
    EXPECT_FALSE(pc().ReadLink(2, 300));
    pc().SetLine(19200, "8N1");
    auto say = [&](const std::string& s) {
        pc().Send(Bytes(s.begin(), s.end()));
        const Bytes got = pc().ReadBytes(40, 300);
        return std::string(got.begin(), got.end());
    };
    EXPECT_EQ(say("at^sqw"), "at^sqw");
    EXPECT_EQ(say("e=1\r"), "e=1\rERROR\r");
    EXPECT_EQ(say("at^svc"), "at^svc");
    EXPECT_EQ(say("b=1\r"), "b=1\rOK\r");
    pc().SetLine(57600, "8N1");
    pc().SendLink(2, {0x14});
    EXPECT_EQ(pc().ReadLink(2), (Bytes{0x14, 0xAA}));
}

} // namespace
