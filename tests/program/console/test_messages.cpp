// The catalogue: the two tables pair up argument for argument, their layout is the one the
// lookup relies on, and the texts that other modules and the users depend on are exact.
#include "console/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

const uint8_t* Tables[] = {MsgTableGerman(), MsgTableEnglish()};
const char* TableNames[] = {"German", "English"};

uint16_t OffsetOf(const uint8_t* table, unsigned number) {
    return static_cast<uint16_t>(table[2 * number] | (table[2 * number + 1] << 8));
}

std::string TextOf(const uint8_t* table, unsigned number) {
    return reinterpret_cast<const char*>(table + OffsetOf(table, number));
}

// The printf conversions of a format in order, each as written ("%08lX"). "%%" is no
// conversion; a '%' that does not start a well-formed conversion yields "<bad:...>", so a
// broken text cannot pass as pairing with another broken one unnoticed.
std::vector<std::string> Conversions(const std::string& format) {
    std::vector<std::string> found;
    size_t i = 0;
    while ((i = format.find('%', i)) != std::string::npos) {
        if (i + 1 < format.size() && format[i + 1] == '%') {
            i += 2;
            continue;
        }
        size_t j = i + 1;
        auto skip = [&](const char* set) {
            while (j < format.size() && std::strchr(set, format[j]) != nullptr) {
                ++j;
            }
        };
        skip("-+ #0");
        skip("0123456789*");
        if (j < format.size() && format[j] == '.') {
            ++j;
            skip("0123456789*");
        }
        for (const char* length : {"hh", "ll", "h", "l", "L", "z", "j", "t"}) {
            if (format.compare(j, std::strlen(length), length) == 0) {
                j += std::strlen(length);
                break;
            }
        }
        if (j < format.size() && std::strchr("diouxXeEfFgGaAcsp", format[j]) != nullptr) {
            found.push_back(format.substr(i, j + 1 - i));
            i = j + 1;
        } else {
            found.push_back("<bad:" + format.substr(i, j + 1 - i) + ">");
            i = j;
        }
    }
    return found;
}

std::string LeadingBreaks(const std::string& text) {
    return text.substr(0, text.find_first_not_of("\r\n"));
}

std::string TrailingBreaks(const std::string& text) {
    const size_t last = text.find_last_not_of("\r\n");
    return last == std::string::npos ? text : text.substr(last + 1);
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override { MsgSetDefaultLanguage(); }
    void TearDown() override { MsgSetDefaultLanguage(); }
};

TEST(ConversionParser, SplitsFormatsIntoConversions) {
    struct Case {
        const char* format;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no conversions at all\n", {}},
        {"\rtested:  %3d%% ", {"%3d"}},
        {"%%s stays text", {}},
        {"ID %08lX and %lu, %.1f kBd", {"%08lX", "%lu", "%.1f"}},
        {"%-+ #5.2hhd%lld%zu%*d", {"%-+ #5.2hhd", "%lld", "%zu", "%*d"}},
        {"a %y b", {"<bad:%y>"}},
        {"trailing %", {"<bad:%>"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Conversions(c.format), c.expected) << c.format;
    }
}

// Callers pass the same arguments whatever the language: the conversions must match one for
// one, and the line breaks at both ends too, so the console layout does not depend on it.
TEST(MessagePairing, BothLanguagesTakeTheSameArgumentsAndLineBreaks) {
    for (unsigned n = 0; n < kMessageCount; ++n) {
        const std::string german = TextOf(MsgTableGerman(), n);
        const std::string english = TextOf(MsgTableEnglish(), n);
        EXPECT_EQ(Conversions(german), Conversions(english)) << "message " << n;
        EXPECT_EQ(LeadingBreaks(german), LeadingBreaks(english)) << "message " << n;
        EXPECT_EQ(TrailingBreaks(german), TrailingBreaks(english)) << "message " << n;
    }
}

// Only these conversions occur; anything else is a typing error in a text, and callers
// pass long arguments exactly where %ld, %lu and %08lX stand.
TEST(MessagePairing, UsesOnlyTheCatalogueConversions) {
    const std::set<std::string> known = {"%s",  "%d",   "%4d",  "%3d",  "%ld",   "%lu",
                                         "%6u", "%X",   "%2X",  "%4X",  "%02X",  "%04X",
                                         "%08lX", "%2x", "%.1f"};
    for (unsigned n = 0; n < kMessageCount; ++n) {
        for (const std::string& conversion : Conversions(TextOf(MsgTableEnglish(), n))) {
            EXPECT_TRUE(known.count(conversion)) << "message " << n << ": " << conversion;
        }
    }
}

TEST(MessageLayout, OffsetsThenNulTerminatedTextsInNumberOrder) {
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(TableNames[t]);
        const uint8_t* table = Tables[t];
        ASSERT_EQ(OffsetOf(table, 0), 414u);
        size_t expected = 414;
        for (unsigned n = 0; n < kMessageCount; ++n) {
            // Each text starts right after the NUL of the one before: no gaps, no overlap.
            ASSERT_EQ(OffsetOf(table, n), expected) << "message " << n;
            const size_t length = TextOf(table, n).size();
            EXPECT_GT(length, 0u) << "message " << n;
            expected += length + 1;
            EXPECT_EQ(table[expected - 1], 0) << "message " << n;
            ASSERT_LT(expected, 0x10000u) << "block exceeds 64 KiB at message " << n;
        }
    }
}

TEST_F(Messages, LookupGoesThroughTheCurrentTable) {
    const struct {
        uint16_t code;
        const uint8_t* table;
    } cases[] = {{1, MsgTableEnglish()}, {0, MsgTableGerman()}, {1, MsgTableEnglish()},
                 {2, MsgTableGerman()},  {1, MsgTableEnglish()}, {0xFFFF, MsgTableGerman()}};
    for (const auto& c : cases) {
        EXPECT_EQ(MsgSetLanguage(c.code), c.code);
        for (unsigned n = 0; n < kMessageCount; ++n) {
            // The very text in the table, not a copy.
            ASSERT_EQ(MsgText(static_cast<uint16_t>(n)),
                      reinterpret_cast<const char*>(c.table + OffsetOf(c.table, n)))
                << "code " << c.code << ", message " << n;
        }
    }
}

TEST_F(Messages, GermanUntilALanguageIsChosen) {
    MsgSetLanguage(1);
    MsgSetDefaultLanguage();
    EXPECT_STREQ(MsgText(63), "Konfigurationsdatei konnte nicht fehlerfrei gelesen werden!\n");
    EXPECT_STREQ(MsgText(206), "Schalte das Mobil-Telefon aus ... \n");
}

std::string Rule(int count) { return std::string(static_cast<size_t>(count), '\xCD'); }

TEST(MessageTexts, ExactTexts) {
    struct Case {
        const uint8_t* table;
        unsigned number;
        std::string text;
    };
    const uint8_t* de = MsgTableGerman();
    const uint8_t* en = MsgTableEnglish();
    const Case cases[] = {
        {de, 0, "Sorry, dieser PC hat keine COM %d-Schnittstelle !\n Bitte andere "
                "COM-Schnittstelle waehlen.\n"},
        {de, 2, "Kontakt-Aufnahme zum Mobile mit %s-Boot-Strap-Loader"},
        {de, 13, "Update von %s vom %s um %s Uhr\n"},
        {de, 62, "Ini-FILE: %s\n"},
        {en, 62, "Ini-FILE: %s\n"},
        {de, 63, "Konfigurationsdatei konnte nicht fehlerfrei gelesen werden!\n"},
        {en, 63, "errors occured while reading the configuration-file!\n"},
        {de, 112, "\nWollen Sie wirklich abbrechen ?\?\? (J/N)\n"},
        {en, 112, "\ndo you really want to quit ?\?\?(Y/N)\n"},
        {de, 113, "\nSoftware-update durch den Benutzer abgebrochen!"},
        {de, 154, "\nKonnte keinen Kontakt zum Mobile herstellen, soll der Software-Update\n"
                  "trotzdem versucht werden ?\nAchtung !  Keine Gewaehr ! \n"},
        {en, 154, "\nCould not contact the mobile, shall I try the software-update "
                  "nevertheless?\nAttention !  No liability!  \n"},
        {de, 169, "   /i   Zeigt Informationen \x81" "ber die SW an\n"},
        {en, 169, "   /i   displays some information about the SW\n"},
        {de, 199, "unbekannte Option %s wird ignoriert\n"},
        {de, 206, "Schalte das Mobil-Telefon aus ... \n"},
        {en, 206, "Switching off mobile ...\n"},
        {de, 47, "\n" + Rule(18) + "  Statistik-Daten  " + Rule(18) + "\n"},
        {en, 47, "\n" + Rule(18) + "  statistic-data  " + Rule(19) + "\n"},
        {en, 0, "sorry, COM %d is not available on this PC !\nplease select a different one.\n"},
        {en, 43, "\rtransmitted: %4d kByte (ca. %4d kB decomp.)  (%3d%%)"},
        {en, 121, "IGNITION = MANUAL == > you have to switch on the mobile yourself manual\n "},
        {en, 204, "\nthe Flash with ID %02X%02X is not known, will be \"simulated\" by the "
                  "following:"},
        {en, 205, "\nNo information about ASIC-Typ/Write-Enable in XBI-File ( too old !),\nif it "
                  "differs from standard ( Orlen / We-High ) please edit INI-File\n\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextOf(c.table, c.number), c.text)
            << (c.table == de ? "German " : "English ") << c.number;
    }
}

// Progress lines overwrite themselves: carriage return first, never a line feed at the end.
TEST(MessageTexts, ProgressTextsStayOnOneLine) {
    for (int t = 0; t < 2; ++t) {
        for (unsigned n : {42u, 43u, 138u}) {
            const std::string text = TextOf(Tables[t], n);
            EXPECT_EQ(text.front(), '\r') << TableNames[t] << " " << n;
            EXPECT_EQ(text.find('\n'), std::string::npos) << TableNames[t] << " " << n;
        }
    }
}

// English is plain ASCII but for the double rule of 47; German uses code page 437 letters
// only in the help texts, and nothing that a console would show as a stray symbol.
TEST(MessageTexts, CodePage437OnlyWhereIntended) {
    const std::string germanLetters = "\x81\x84\x8E\x94\x99\x9A\xE1";
    for (unsigned n = 0; n < kMessageCount; ++n) {
        const std::string english = TextOf(MsgTableEnglish(), n);
        const std::string german = TextOf(MsgTableGerman(), n);
        for (const std::string* text : {&english, &german}) {
            for (char ch : *text) {
                const auto byte = static_cast<unsigned char>(ch);
                const bool isGerman = text == &german;
                if (n == 47 && byte == 0xCD) {
                    continue;
                }
                if (isGerman && n >= 169 && n <= 198 &&
                    germanLetters.find(ch) != std::string::npos) {
                    continue;
                }
                EXPECT_TRUE(byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x7F))
                    << (isGerman ? "German " : "English ") << n << ": byte " << int{byte};
            }
        }
    }
}

std::string CaptureStdout(const std::function<void()>& print) {
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    EXPECT_NE(sink, nullptr);
    if (sink == nullptr) {
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    print();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    std::rewind(sink);
    for (int ch; (ch = std::fgetc(sink)) != EOF;) {
        out.push_back(static_cast<char>(ch));
    }
    std::fclose(sink);
    return out;
}

TEST_F(Messages, PrintFormatsTheCurrentLanguagesTextWithItsArguments) {
    EXPECT_EQ(CaptureStdout([] { MsgPrint(0, 3); }),
              "Sorry, dieser PC hat keine COM 3-Schnittstelle !\n Bitte andere "
              "COM-Schnittstelle waehlen.\n");
    MsgSetLanguage(1);
    EXPECT_EQ(CaptureStdout([] { MsgPrint(7, 2, 115.2); }),
              "trace-output will be send to COM2 with 115.2 kBaud\n");
    EXPECT_EQ(CaptureStdout([] { MsgPrint(85, 0x1234ABCDUL, 0xFUL); }),
              "\nThis SW has SPLIT-ID 1234ABCD, the Mobile has ID 0000000F");
    EXPECT_EQ(CaptureStdout([] { MsgPrint(43, 12, 30, 7); }),
              "\rtransmitted:   12 kByte (ca.   30 kB decomp.)  (  7%)");
}

} // namespace
