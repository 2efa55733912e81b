// Settings of one run: defaults, finding TAVO.INI, its scanner and statement parser.
#include "tavoini/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/message_ids.h"
#include "console/messages.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "vpc/places.h"
#include "vpc/vpc.h"

namespace {

constexpr const char* kModule = "tavoini\\inifunc";
constexpr size_t kTokenLimit = 100; // characters the scanner holds of one token
// Unknown characters reported one by one; a file of binary rubbish gets one more line, not one
// per byte.
constexpr int kUnknownReports = 20;

// ---------------------------------------------------------------- tokens

enum class Kw {
    // statement keys
    TEST_SW, BAUDRATE, DOUBLERATE, COM, BOT_FILES, FASTBOOT, EXT_ERROR_INFO, SWITCH_ON,
    LANGUAGE, IGNITION, COM_IRQ, COM_ADRESS, ASIC_TYP, WE_TYP, IGNORE_WIN, CHECK_FILE,
    SIMULATE_FLASH, TRACEMODUS, TRACELEVEL, TRACEGROUP, TRACERATE, TRACEPORT, EMVTEST,
    CHECKBOOTBOX, IGNORE_NT,
    // value words
    WITH_FLASH, YES, NO, DEUTSCH, ENGLISH, AUTOMATIC, MANUAL, ORLEN, VESSA, WE_HIGH, WE_LOW,
    WE_UNUSED, WE_ETARN, WE_ETARNLOW, WE_ETARNHIGH, WE_ETARNOLDLOW, WE_ETARNOLDHIGH,
    DISABLED, TO_FILE, SERIAL,
    // no longer supported: they end the file
    MODUS, TRACEFILE,
};

struct KeywordRow {
    const char* text;
    Kw kw;
};

constexpr KeywordRow kKeywords[] = {
    {"TEST_SW", Kw::TEST_SW}, {"BAUDRATE", Kw::BAUDRATE}, {"DOUBLERATE", Kw::DOUBLERATE},
    {"COM", Kw::COM}, {"BOT_FILES", Kw::BOT_FILES}, {"FASTBOOT", Kw::FASTBOOT},
    {"EXT_ERROR_INFO", Kw::EXT_ERROR_INFO}, {"SWITCH_ON", Kw::SWITCH_ON},
    {"LANGUAGE", Kw::LANGUAGE}, {"IGNITION", Kw::IGNITION}, {"COM_IRQ", Kw::COM_IRQ},
    {"COM_ADRESS", Kw::COM_ADRESS}, {"ASIC_TYP", Kw::ASIC_TYP}, {"WE_TYP", Kw::WE_TYP},
    {"IGNORE_WIN", Kw::IGNORE_WIN}, {"CHECK_FILE", Kw::CHECK_FILE},
    {"SIMULATE_FLASH", Kw::SIMULATE_FLASH}, {"TRACEMODUS", Kw::TRACEMODUS},
    {"TRACELEVEL", Kw::TRACELEVEL}, {"TRACEGROUP", Kw::TRACEGROUP}, {"TRACERATE", Kw::TRACERATE},
    {"TRACEPORT", Kw::TRACEPORT}, {"EMVTEST", Kw::EMVTEST}, {"CHECKBOOTBOX", Kw::CHECKBOOTBOX},
    {"IGNORE_NT", Kw::IGNORE_NT},
    {"WITH_FLASH", Kw::WITH_FLASH}, {"YES", Kw::YES}, {"NO", Kw::NO}, {"DEUTSCH", Kw::DEUTSCH},
    {"ENGLISH", Kw::ENGLISH}, {"AUTOMATIC", Kw::AUTOMATIC}, {"MANUAL", Kw::MANUAL},
    {"ORLEN", Kw::ORLEN}, {"VESSA", Kw::VESSA}, {"WE_HIGH", Kw::WE_HIGH}, {"WE_LOW", Kw::WE_LOW},
    {"WE_UNUSED", Kw::WE_UNUSED}, {"WE_ETARN", Kw::WE_ETARN}, {"WE_ETARNLOW", Kw::WE_ETARNLOW},
    {"WE_ETARNHIGH", Kw::WE_ETARNHIGH}, {"WE_ETARNOLDLOW", Kw::WE_ETARNOLDLOW},
    {"WE_ETARNOLDHIGH", Kw::WE_ETARNOLDHIGH}, {"DISABLED", Kw::DISABLED},
    {"TO_FILE", Kw::TO_FILE}, {"SERIAL", Kw::SERIAL},
    {"MODUS", Kw::MODUS}, {"TRACEFILE", Kw::TRACEFILE},
};

enum class Tk { End, Number, String, Punct, Keyword };

struct Token {
    Tk kind = Tk::End;
    int line = 1;        // line on which the token begins
    int32_t number = 0;
    char punct = 0;
    Kw kw = Kw::TEST_SW;
    char* text = nullptr; // strings: allocated for the run
};

// Strings of the configuration stay for the whole run; kept here so they stay reachable.
std::vector<std::unique_ptr<char[]>>& RunStrings() {
    static std::vector<std::unique_ptr<char[]>> strings;
    return strings;
}

char* KeepString(const char* begin, size_t length) {
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), begin, length);
    copy[length] = '\0';
    char* p = copy.get();
    RunStrings().push_back(std::move(copy));
    return p;
}

[[noreturn]] void TokenOverflow() {
    vpc::ErrPrintf("yylex: %s\n", "Token buffer overflow");
    vpc::Exit(kExitIniOverflow);
}

int32_t ConvertNumber(const char* digits, size_t length, int base) {
    std::string text(digits, length);
    long long value = std::strtoll(text.c_str(), nullptr, base); // saturates on overflow
    if (value > 2147483647LL) value = 2147483647LL;
    return static_cast<int32_t>(value);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsBinDigit(char c) { return c == '0' || c == '1'; }

class Scanner {
public:
    Scanner(const char* text, size_t length) : text_(text), length_(length) {}

    // The next token for the parser; reports unknown characters on the way.
    Token Next() {
        for (;;) {
            Token t;
            t.line = line_;
            if (ended_ || pos_ >= length_) {
                ended_ = true;
                return t;
            }
            const char c = text_[pos_];
            if (IsBlank(c)) {
                size_t n = Run(pos_, IsBlank);
                if (n >= kTokenLimit) TokenOverflow();
                Consume(n);
                continue;
            }
            if (c == '/' && At(pos_ + 1) == '/') {
                // "//" through the line feed; without one it is no comment at all.
                size_t end = pos_ + 2;
                while (end < length_ && text_[end] != '\n' && end - pos_ < kTokenLimit) ++end;
                if (end - pos_ >= kTokenLimit) TokenOverflow();
                if (end < length_) {
                    Consume(end + 1 - pos_);
                    continue;
                }
            }
            if (c == '"') {
                size_t end = pos_ + 1;
                while (end < length_ && text_[end] != '"' && end - pos_ < kTokenLimit) ++end;
                if (end - pos_ >= kTokenLimit) TokenOverflow();
                if (end < length_) {
                    t.kind = Tk::String;
                    t.text = KeepString(text_ + pos_ + 1, end - pos_ - 1);
                    Consume(end + 1 - pos_);
                    return t;
                }
            }
            if (c == '=' || c == ',' || c == ':' || c == '{' || c == '}') {
                t.kind = Tk::Punct;
                t.punct = c;
                Consume(1);
                return t;
            }
            if (c == '0' && At(pos_ + 1) == 'X' && IsHexDigit(At(pos_ + 2))) {
                size_t n = 2 + Run(pos_ + 2, IsHexDigit);
                if (n >= kTokenLimit) TokenOverflow();
                t.kind = Tk::Number;
                t.number = ConvertNumber(text_ + pos_ + 2, n - 2, 16);
                Consume(n);
                return t;
            }
            if (IsDigit(c)) {
                size_t n = Run(pos_, IsDigit);
                if (n >= kTokenLimit) TokenOverflow();
                t.kind = Tk::Number;
                t.number = ConvertNumber(text_ + pos_, n, 10);
                Consume(n);
                return t;
            }
            if (c == '%' && IsBinDigit(At(pos_ + 1))) {
                size_t n = 1 + Run(pos_ + 1, IsBinDigit);
                if (n >= kTokenLimit) TokenOverflow();
                t.kind = Tk::Number;
                t.number = ConvertNumber(text_ + pos_ + 1, n - 1, 2);
                Consume(n);
                return t;
            }
            if (const KeywordRow* k = LongestKeyword()) {
                Consume(std::strlen(k->text));
                if (k->kw == Kw::MODUS || k->kw == Kw::TRACEFILE) {
                    vpc::Printf("Please Erase Line %s in TAVO.INI, is no longer needed/supported.\n",
                                k->text);
                    ended_ = true;
                    t.line = line_;
                    return t; // the end of the file for the parser
                }
                t.kind = Tk::Keyword;
                t.kw = k->kw;
                return t;
            }
            if (unknown_ < kUnknownReports)
                vpc::ErrPrintf("Zeile %d: Unbekanntes Zeichen\n", line_);
            else if (unknown_ == kUnknownReports)
                vpc::ErrPrintf("Zeile %d: Unbekanntes Zeichen; weitere werden nicht gemeldet\n", line_);
            ++unknown_;
            Consume(1);
        }
    }

    int Line() const { return line_; }

private:
    char At(size_t i) const { return i < length_ ? text_[i] : '\0'; }

    size_t Run(size_t from, bool (*accept)(char)) const {
        size_t end = from;
        while (end < length_ && accept(text_[end]) && end - from <= kTokenLimit) ++end;
        return end - from;
    }

    void Consume(size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (text_[pos_ + i] == '\n') ++line_;
        pos_ += n;
    }

    const KeywordRow* LongestKeyword() const {
        const KeywordRow* best = nullptr;
        size_t bestLength = 0;
        for (const auto& k : kKeywords) {
            size_t n = std::strlen(k.text);
            if (n > bestLength && n <= length_ - pos_ && std::memcmp(text_ + pos_, k.text, n) == 0) {
                best = &k;
                bestLength = n;
            }
        }
        return best;
    }

    const char* text_;
    size_t length_;
    size_t pos_ = 0;
    int line_ = 1;
    int unknown_ = 0; // unknown characters met so far
    bool ended_ = false;
};

// ---------------------------------------------------------------- statements

class Parser {
public:
    Parser(Scanner& scanner, IniSettings& s) : scan_(scanner), s_(s) {}

    // 0: every statement read to the end of the file; 1: stopped at a syntax error.
    int Run() {
        for (;;) {
            Token t = scan_.Next();
            if (t.kind == Tk::End) return 0;
            if (t.kind != Tk::Keyword || !Statement(t.kw)) return Fail(t);
            if (failed_) return 1;
        }
    }

private:
    int Fail(const Token& t) {
        vpc::ErrPrintf("Zeile %d: Syntax error\n", t.line);
        failed_ = true;
        return 1;
    }

    bool ExpectEquals() {
        Token t = scan_.Next();
        if (t.kind == Tk::Punct && t.punct == '=') return true;
        Fail(t);
        return false;
    }

    bool ExpectNumber(int32_t* value) {
        Token t = scan_.Next();
        if (t.kind == Tk::Number) {
            *value = t.number;
            return true;
        }
        Fail(t);
        return false;
    }

    // One of the value words; *index is its position in the list.
    bool ExpectWord(std::initializer_list<Kw> words, int* index) {
        Token t = scan_.Next();
        if (t.kind == Tk::Keyword) {
            int i = 0;
            for (Kw w : words) {
                if (w == t.kw) {
                    *index = i;
                    return true;
                }
                ++i;
            }
        }
        Fail(t);
        return false;
    }

    bool EqualsNumber(int32_t* value) { return ExpectEquals() && ExpectNumber(value); }
    bool EqualsWord(std::initializer_list<Kw> words, int* index) {
        return ExpectEquals() && ExpectWord(words, index);
    }
    // YES or NO as 1 or 0.
    bool YesNo(uint16_t* field) {
        int i = 0;
        if (!EqualsWord({Kw::NO, Kw::YES}, &i)) return false;
        *field = static_cast<uint16_t>(i);
        return true;
    }

    static uint16_t Clamp0To4(int32_t value, uint16_t fallback) {
        return static_cast<uint32_t>(value) <= 4 ? static_cast<uint16_t>(value) : fallback;
    }
    static uint16_t Low16(int32_t value) { return static_cast<uint16_t>(value & 0xFFFF); }

    // Reads the rest of one statement and stores it; false after a syntax error (reported).
    bool Statement(Kw key) {
        int32_t n = 0;
        int i = 0;
        switch (key) {
        case Kw::TEST_SW: {
            if (!ExpectEquals()) return true;
            Token t = scan_.Next();
            if (t.kind != Tk::String) {
                Fail(t);
                return true;
            }
            s_.TestSwName = t.text;
            s_.TestSwGiven = 1;
            return true;
        }
        case Kw::BAUDRATE:
            if (EqualsNumber(&n)) s_.Baudrate = static_cast<uint32_t>(n);
            return true;
        case Kw::DOUBLERATE: YesNo(&s_.DoubleRate); return true;
        case Kw::COM:
            if (EqualsNumber(&n)) s_.Com = Clamp0To4(n, 1);
            return true;
        case Kw::BOT_FILES: {
            Token number = scan_.Next();
            if (number.kind != Tk::Number) {
                Fail(number);
                return true;
            }
            // The table has ten entries; any other entry number is refused at the number.
            if (number.number < 1 || number.number > kBootFileEntries) {
                Fail(number);
                return true;
            }
            if (!ExpectEquals()) return true;
            Token name = scan_.Next();
            if (name.kind != Tk::String) {
                Fail(name);
                return true;
            }
            BootFileEntry& e = s_.BotFiles[number.number - 1];
            e.name = name.text;
            e.given = 1;
            return true;
        }
        case Kw::FASTBOOT: YesNo(&s_.FastBoot); return true;
        case Kw::EXT_ERROR_INFO: YesNo(&s_.ExtErrorInfo); return true;
        case Kw::SWITCH_ON: YesNo(&s_.SwitchOn); return true;
        case Kw::LANGUAGE:
            if (EqualsWord({Kw::DEUTSCH, Kw::ENGLISH}, &i)) s_.Language = static_cast<uint16_t>(i);
            return true;
        case Kw::IGNITION:
            if (EqualsWord({Kw::AUTOMATIC, Kw::MANUAL}, &i)) s_.Ignition = static_cast<uint16_t>(i);
            return true;
        case Kw::COM_IRQ:
            if (EqualsNumber(&n)) s_.ComIrq = Low16(n);
            return true;
        case Kw::COM_ADRESS:
            if (EqualsNumber(&n)) s_.ComAdress = Low16(n);
            return true;
        case Kw::ASIC_TYP:
            if (EqualsWord({Kw::ORLEN, Kw::VESSA}, &i)) s_.AsicTyp = static_cast<uint16_t>(i);
            return true;
        case Kw::WE_TYP: {
            static constexpr uint16_t kCodes[] = {0, 1, 2, 4, 5, 6, 7, 8};
            if (EqualsWord({Kw::WE_HIGH, Kw::WE_LOW, Kw::WE_UNUSED, Kw::WE_ETARN, Kw::WE_ETARNLOW,
                            Kw::WE_ETARNHIGH, Kw::WE_ETARNOLDLOW, Kw::WE_ETARNOLDHIGH},
                           &i))
                s_.WeTyp = kCodes[i];
            return true;
        }
        case Kw::IGNORE_WIN: YesNo(&s_.IgnoreWin); return true;
        case Kw::CHECK_FILE: YesNo(&s_.CheckFile); return true;
        case Kw::SIMULATE_FLASH: {
            int32_t x = 0, y = 0;
            if (!ExpectNumber(&x)) return true;
            if (!ExpectWord({Kw::WITH_FLASH}, &i)) return true;
            if (!ExpectNumber(&y)) return true;
            s_.SimulateFlash = Low16(x);
            s_.WithFlash = Low16(y);
            s_.SimulateGiven = 1;
            return true;
        }
        case Kw::TRACEMODUS:
            if (EqualsWord({Kw::DISABLED, Kw::TO_FILE, Kw::SERIAL}, &i))
                s_.TraceModus = static_cast<uint16_t>(i);
            return true;
        case Kw::TRACELEVEL:
            if (EqualsNumber(&n)) s_.TraceLevel = Low16(n);
            return true;
        case Kw::TRACEGROUP:
            if (EqualsNumber(&n)) s_.TraceGroup = Low16(n);
            return true;
        case Kw::TRACERATE:
            if (EqualsNumber(&n)) s_.TraceRate = static_cast<uint32_t>(n);
            return true;
        case Kw::TRACEPORT:
            if (EqualsNumber(&n)) s_.TracePort = Clamp0To4(n, 2);
            return true;
        case Kw::EMVTEST: YesNo(&s_.EmvTest); return true;
        case Kw::CHECKBOOTBOX: YesNo(&s_.CheckBootBox); return true;
        case Kw::IGNORE_NT: YesNo(&s_.IgnoreNt); return true;
        default:
            return false; // a value word cannot start a statement
        }
    }

    Scanner& scan_;
    IniSettings& s_;
    bool failed_ = false;
};

void MissingIniWarning() {
    vpc::Printf("\n");
    PrintColour(kColourYellow);
    vpc::Printf("Achtung !!! attention !!!\n");
    PrintColour(kColourReset);
    vpc::Printf("\"TAVO.INI\" nicht gefunden. Bitte Install-Programm \"TAVOINST.EXE\" aufrufen. \n");
    vpc::Printf("Could not find \"TAVO.INI\". Please run installer \"TAVOINST.EXE\".\n");
    PrintColour(kColourYellow);
    vpc::Printf("Achtung !!! attention !!!\n");
    PrintColour(kColourReset);
}

} // namespace

void IniSetDefaults(IniSettings* s) {
    s->TestSwName = nullptr;
    s->TestSwGiven = 0;
    s->Com = 1;
    s->Baudrate = 0;
    s->TraceModus = 0;
    s->TraceLevel = 1;
    s->TraceGroup = 1;
    s->TraceRate = 0;
    s->TracePort = 2;
    s->EmvTest = 0;
    s->DoubleRate = 0;
    for (auto& e : s->BotFiles) {
        e.name = nullptr;
        e.given = 0;
    }
    s->FastBoot = 0;
    s->SwitchOn = 1;
    s->Language = 0;
    s->Ignition = 0;
    s->ComIrq = 0;
    s->ComAdress = 0;
    s->ExtErrorInfo = 0;
    s->IgnoreWin = 0;
    s->CheckFile = 1;
    s->SimulateFlash = 0;
    s->WithFlash = 0;
    s->SimulateGiven = 0;
    s->AsicTyp = 2;
    s->WeTyp = 9;
    s->CheckBootBox = 1;
    s->IgnoreNt = 0;
}

int IniParseText(const char* text, size_t length, IniSettings* settings) {
    // Work on a copy and hand it back whatever happens, so that the statements before a
    // syntax error keep their values.
    IniSettings work = *settings;
    Scanner scanner(text, length);
    Parser parser(scanner, work);
    int result = parser.Run();
    *settings = work;
    return result;
}

int IniParse(vpc::File* file, IniSettings* settings, const char* name) {
    std::string text;
    for (int c; (c = vpc::FGetc(file)) != EOF;) {
        if (text.size() == kIniFileLimit) {
            vpc::ErrPrintf("%s: longer than %u bytes, too long for a configuration file\n", name,
                           static_cast<unsigned>(kIniFileLimit));
            return 1;
        }
        text.push_back(static_cast<char>(c));
    }
    return IniParseText(text.data(), text.size(), settings);
}

void IniReadSettings(IniSettings* settings, const char* programPath) {
    IniSetDefaults(settings);

    std::vector<std::string> candidates;
    candidates.emplace_back(".\\TAVO.INI");
    if (const char* dir = vpc::GetEnv("VCBINI")) candidates.push_back(std::string(dir) + "\\TAVO.INI");
    if (programPath == nullptr || *programPath == '\0') programPath = vpc::ProgramPath();
    if (programPath != nullptr) {
        char drive[260] = {}, dir[260] = {}, name[260] = {}, ext[260] = {};
        vpc::SplitPath(programPath, drive, dir, name, ext);
        candidates.push_back(std::string(drive) + dir + "TAVO.INI");
    }
    // Then where Linux programs keep their settings: the user's, then the machine's.
    const std::string userDir = vpc::UserConfigDirectory();
    if (!userDir.empty()) candidates.push_back(userDir + "/TAVO.INI");
    candidates.push_back(std::string(vpc::kSystemConfigDirectory) + "/TAVO.INI");

    for (const std::string& path : candidates) {
        vpc::File* f = vpc::FOpen(path.c_str(), "r");
        // A directory, a pipe or a device by that name is there but cannot be read as a file.
        if (f == nullptr && (errno == EISDIR || errno == EINVAL || errno == EFBIG)) {
            MsgPrint(kMsgIniFile, path.c_str());
            ReportAndExit(kModule, __LINE__, kReportUser, kExitIniUnreadable, MsgText(kMsgIniErrors));
        }
        if (f == nullptr) continue;
        MsgPrint(kMsgIniFile, path.c_str());
        int result = IniParse(f, settings, path.c_str());
        vpc::FClose(f);
        if (result != 0) ReportAndExit(kModule, __LINE__, kReportUser, kExitIniUnreadable, MsgText(kMsgIniErrors));
        return;
    }
    MissingIniWarning();
    const std::string copyTo = userDir.empty() ? std::string(vpc::kSystemConfigDirectory) : userDir;
    vpc::ErrPrintf("tavo: no TAVO.INI here, in VCBINI, beside the program, in %s or in %s; the example is "
                   "%s: mkdir -p %s && cp %s %s/ (then check COM and LANGUAGE)\n",
                   userDir.empty() ? "$XDG_CONFIG_HOME/tavo" : userDir.c_str(), vpc::kSystemConfigDirectory,
                   vpc::InstalledExampleIni().c_str(), copyTo.c_str(), vpc::InstalledExampleIni().c_str(),
                   copyTo.c_str());
    ReportAndExit(kModule, __LINE__, kReportUser, kExitIniNotFound, nullptr);
}

void IniPrintSyntax() {
    static const char* const kLines[] = {
        "",
        "",
        "Actual ( 05.08.1998 ) INI-File-Syntax ",
        "",
        "First Parameter on choices is default-value !",
        "",
        "TEST_SW     = \"NAME.BIN\"  // for test-purposes : other Update-SW",
        "BAUDRATE    = Value // for manual baudrate-adaption (internal, dont use)",
        "DOUBLERATE  = [NO|YES] // for manual doubling baudrate (internal, dont use)",
        "COM         = [1|2|3|4] // selection of comport",
        "BOT_FILES x = \"NAME.BOT\"  // for test-purposes : other BootStrapLoader",
        "                            // doesnt work in the moment    ",
        "FASTBOOT    = [NO|YES] // Serial-Special-Card-Selection",
        "EXT_ERROR_INFO  = [NO|YES] // Extended Error Output for coders",
        "SWITCH_ON   = [YES|NO] // switching on after TAVO ( internal, dont use )",
        "LANGUAGE    = [DEUTSCH|ENGLISH] // Output-Language ",
        "IGNITION    = [AUTOMATIC|MANUAL] // switching on of mobile for TAVO ( internal)",
        "COM_IRQ     = x                  // not yet supported, dont use !",
        "COM_ADRESS  = x                  // not yet supported, dont use !",
        "ASIC_TYP    = [ORLEN|VESSA|ORLEN]    // ASIC-Type ",
        "WE_TYP      = [WE_HIGH | WE_LOW | WE_UNUSED | WE_ETARN | WE_ETARNHIGH | WE_ETARNLOW ] // Write-Enable ",
        "IGNORE_WIN  = [NO|YES] // FastBoot = 200kBaud even under WIN !",
        "CHECK_FILE  = [YES|NO] // Do Checksum-Test on XBI-File ",
        "SIMULATE_FLASH x WITH_FLASH y // Unknown Flash x uses Algorithms of known Flash y ",
        "TRACEMODUS  = [DISABLED|TO_FILE|SERIAL]  // Destination for Trace-Output (internal, dont use)",
        "TRACELEVEL  = [1...255] // internal, don't use",
        "TRACEGROUP  = [1...64]  // internal, don't use",
        "TRACERATE   = Value     // for manual baudrate-adaption of traceport (internal, dont use)",
        "TRACEPORT   = [2|1|3|4] // selection of trace comport (internal, dont use) ",
        "EMVTEST     = [NO|YES]  // special feature for CE-certification of tavo-adapters,  (internal, dont use) ",
        "CHECKBOOTBOX = [YES|NO]  // select NO if using comwatch etc. ,  (internal, dont use) ",
        "IGNORE_NT    = [NO|YES]  // select YES if you want to try it under NT ",
    };
    for (const char* line : kLines) vpc::Printf("%s\n", line);
}

void IniReset() {
    // The strings of earlier runs stay allocated: records that still point to them stay valid.
}

const StateResetEntry kStateReset(&IniReset);
