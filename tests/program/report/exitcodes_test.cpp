// The process statuses the shell reads: every failure non-zero, no two causes on one status,
// every code the program's sources end with listed and named, and the README's and the manual
// page's tables as the code has them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "report/exitcodes.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadFile;

TEST(ExitCodes, EveryFailureHasANonZeroStatusOfItsOwnCause) {
    std::map<int, const ExitCause*> causeOfStatus;
    int previousLast = -1;
    for (const ExitCause& cause : ExitCauses()) {
        SCOPED_TRACE(cause.meaning);
        EXPECT_LE(cause.first, cause.last);
        EXPECT_GT(cause.first, previousLast) << "codes in order, each on one line only";
        previousLast = cause.last;
        for (int code = cause.first; code <= cause.last; ++code) {
            const int status = ExitStatus(code);
            EXPECT_GE(status, 0);
            EXPECT_LE(status, 255) << code;
            if (code <= 255) {
                EXPECT_EQ(status, code) << "a code that fits is its own status";
            }
            if (code != 0) {
                EXPECT_NE(status, 0) << code << " would read as success";
            }
            auto [at, fresh] = causeOfStatus.emplace(status, &cause);
            EXPECT_TRUE(fresh || at->second == &cause)
                << "status " << status << " of " << code << " is also that of: " << at->second->meaning;
        }
    }
    EXPECT_EQ(ExitStatus(0), 0);
    // A code no line lists is a fault of the program; it still must not end as success or as a
    // listed cause.
    for (int unlisted : {256, 512, 1000, 1256, 2048, -1}) {
        SCOPED_TRACE(unlisted);
        EXPECT_EQ(FindExitCause(unlisted), nullptr);
        EXPECT_EQ(ExitStatus(unlisted), kUnlistedStatus);
    }
    EXPECT_EQ(causeOfStatus.count(kUnlistedStatus), 0u);
}

TEST(ExitCodes, ThePhoneReportsAreOneBandAndCodesAbove255AreNotTheirLowByte) {
    const int bandStatus = ExitStatus(kPhoneReportFirst);
    for (int code = kPhoneReportFirst; code <= kPhoneReportLast; ++code) EXPECT_EQ(ExitStatus(code), bandStatus);
    // The low bytes that read as success or as another cause.
    const struct {
        int code;
        int lowByte;
    } cases[] = {{1024, 0}, {1233, 209}, {306, 50}, {1112, 88}, {350, 94}, {400, 144}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_NE(ExitStatus(c.code), c.lowByte);
        EXPECT_NE(ExitStatus(c.code), 0);
    }
}

// The exit codes written in the sources: named constants (and any literal number, each noted
// in literals) given to ReportAndExit, vpc::Exit and the helpers that pass a code on. A
// variable that forwards a code given elsewhere is followed there (its callers are scanned too).
std::set<int> CodesInTheSources(std::vector<std::string>& unresolved, std::vector<std::string>& literals) {
    std::map<std::string, int> constants;
    std::vector<std::string> texts;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TAVO_SOURCE_DIR) / "src")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        if (entry.path().string().find("/phonesim/") != std::string::npos) continue; // another program
        texts.push_back(ReadFile(entry.path()));
        static const std::regex constant(R"(constexpr\s+int\s+(k\w+)\s*=\s*(\d+)\s*;)");
        for (std::sregex_iterator m(texts.back().begin(), texts.back().end(), constant), end; m != end; ++m)
            constants[(*m)[1]] = std::stoi((*m)[2]);
    }
    // The argument that is the exit code: ReportAndExit's fourth, the others' last.
    static const std::regex calls[] = {
        std::regex(R"(ReportAndExit\([^,;]*,[^,;]*,[^,;]*,\s*([^,;]+?)\s*,)"),
        std::regex(R"(vpc::Exit\(\s*([^;]+?)\s*\);)"),
        std::regex(R"(InvalidFlashAnswer\([^;]*,\s*([^,;]+?)\s*\);)"),
        std::regex(R"(NoValidAnswer\(\s*__LINE__\s*,\s*(\w+)\s*,)"),
        std::regex(R"(SendResultExit\(\s*\w+\s*,\s*(\w+)\s*\))"),
    };
    // Forwarded codes: each is found where it is given.
    static const std::set<std::string> forwarded = {"exitCode", "result", "status"};
    std::set<int> codes;
    for (const std::string& text : texts) {
        for (const std::regex& call : calls) {
            for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) {
                const std::string arg = (*m)[1];
                if (std::regex_match(arg, std::regex(R"(\d+)"))) {
                    codes.insert(std::stoi(arg));
                    literals.push_back((*m)[0]);
                } else if (constants.count(arg)) {
                    codes.insert(constants[arg]);
                } else if (arg.rfind("SendResultExit(", 0) == 0) {
                    for (int sendResult = 1; sendResult <= 4; ++sendResult) codes.insert(sendResult);
                } else if (!forwarded.count(arg) && arg.rfind("int ", 0) != 0) { // not a declaration
                    unresolved.push_back(arg);
                }
            }
        }
    }
    return codes;
}

TEST(ExitCodes, EveryCodeInTheSourcesIsListed) {
    std::vector<std::string> unresolved, literals;
    const std::set<int> codes = CodesInTheSources(unresolved, literals);
    EXPECT_TRUE(unresolved.empty()) << "exit codes the scan cannot read, e.g. " << unresolved.front();
    // A call names its cause (report/exitcodes.h) rather than the bare number.
    EXPECT_TRUE(literals.empty()) << "an exit code by number: " << literals.front();
    // The scan finds what it should: a few codes of every kind of call.
    for (int known : {209, 350, 999, 116, 33, 60, 99, 1, 4, 36}) EXPECT_TRUE(codes.count(known)) << known;
    for (int code : codes) EXPECT_NE(FindExitCause(code), nullptr) << "exit code " << code << " has no line";
}

// "71 to 75", "205, 206", "1001 to 1255": the numbers of one cell.
std::vector<int> Numbers(const std::string& cell) {
    std::vector<int> numbers;
    static const std::regex part(R"((\d+)(?:\s+to\s+(\d+))?)");
    for (std::sregex_iterator m(cell.begin(), cell.end(), part), end; m != end; ++m) {
        const int first = std::stoi((*m)[1]);
        const int last = (*m)[2].matched ? std::stoi((*m)[2]) : first;
        for (int n = first; n <= last; ++n) numbers.push_back(n);
    }
    return numbers;
}

// The exit-code tables of a document: its section, and the rows as code, status, meaning.
struct ExitDocument {
    const char* path;
    const char* sectionStart; // the section runs from here to the next of sectionEnd
    const char* sectionEnd;
    const char* row;          // code and status in groups 1 and 2
};

// The README's Markdown tables and the manual page's tbl tables, each against the code's table.
TEST(ExitCodes, TheReadmeAndTheManualPageGiveEachCodeItsStatus) {
    const ExitDocument documents[] = {
        {"README.md", "\n## Exit codes\n", "\n## ", R"(^\| ([0-9][0-9 ,to]*) \| ([0-9][0-9 ,to]*) \| .*\|$)"},
        {"doc/man/tavo.1", "\n.SH EXIT STATUS\n", "\n.SH ", R"(^([0-9][0-9 ,to]*)\t([0-9][0-9 ,to]*)\tT\{$)"},
    };
    for (const ExitDocument& document : documents) {
        SCOPED_TRACE(document.path);
        const std::string text = ReadFile(fs::path(TAVO_SOURCE_DIR) / document.path);
        const size_t begin = text.find(document.sectionStart);
        ASSERT_NE(begin, std::string::npos);
        const size_t end = text.find(document.sectionEnd, begin + 1);
        std::istringstream section(text.substr(begin, end - begin));
        std::set<int> documented;
        const std::regex row(document.row);
        for (std::string line; std::getline(section, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, row)) continue;
            SCOPED_TRACE(line);
            const std::vector<int> codes = Numbers(m[1]);
            const std::vector<int> statuses = Numbers(m[2]);
            ASSERT_TRUE(statuses.size() == codes.size() || statuses.size() == 1);
            for (size_t i = 0; i < codes.size(); ++i) {
                EXPECT_EQ(ExitStatus(codes[i]), statuses[statuses.size() == 1 ? 0 : i]) << codes[i];
                documented.insert(codes[i]);
            }
        }
        for (const ExitCause& cause : ExitCauses())
            for (int code = cause.first; code <= cause.last; ++code)
                EXPECT_TRUE(documented.count(code)) << code << " (" << cause.meaning << ") is not documented";
    }
}

} // namespace
