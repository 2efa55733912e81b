// The update log: the real program against the real phone simulator, and the JSON line each
// run that reached the phone leaves, read field by field.
#include "phonesim_process.h"
#include "run_tavo.h"
#include "update_image.h"

#include "consoleformat/json.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::PhonesimProcess;
using testsupport::SwitchedOffPhone;
using namespace tavo_test;
namespace fs = std::filesystem;

// Update builds an image, writes the settings and the phone's scenario, runs tavo and fills a
// LoggedRun with the output and the parsed log records. The tests compare the record with
// scenario, image and output through At, Text, Number and IsNull, which report a missing or
// mistyped field and let the test go on. ExpectRunFields holds the checks that a successful and a
// failed run share. The last test starts tavo itself, because it needs a run without a log and one
// whose log path is a link.
constexpr int kChipType = 3;
const char* kIni = "COM = 1\nLANGUAGE = ENGLISH\nTRACEMODUS = TO_FILE\nTRACEGROUP = 7\nTRACELEVEL = 3\n";
// Keys under phases_ms. The success test asks for each of them and for no more members than this
// array has, so a phase added to the log must be added here too.
const char* kPhases[] = {"contact", "checks", "switch-off", "boot", "update software",
                         "erase", "records", "stamp", "switch-on test"};

// Returns the lines without their newline. Text after the last newline fails the test and is left
// out: "a\nb" gives only "a", because from stops at 2 while the size is 3. Empty text gives no
// lines and passes.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    EXPECT_EQ(from, text.size()) << "a line without its end: " << text.substr(from);
    return lines;
}

// Looks up a dotted path such as port.com. The result refers into the record, which must outlive
// it; for a missing path the test fails, but the caller still gets a value to read.
const JsonValue& At(const JsonValue& record, const std::string& path) {
    static const JsonValue missing{};
    const JsonValue* v = record.Find(path);
    EXPECT_NE(v, nullptr) << path << " is missing";
    return v ? *v : missing;
}

std::string Text(const JsonValue& record, const std::string& path) {
    const JsonValue& v = At(record, path);
    EXPECT_EQ(v.kind, JsonValue::String) << path;
    return v.text;
}

double Number(const JsonValue& record, const std::string& path) {
    const JsonValue& v = At(record, path);
    EXPECT_EQ(v.kind, JsonValue::Number) << path;
    return v.number;
}

// True only for a null that is written out, since a key left out fails in At. Where a key must be
// absent, the tests call Find instead.
bool IsNull(const JsonValue& record, const std::string& path) { return At(record, path).kind == JsonValue::Null; }

// Takes the digest from a separate program, so tavo's value is not checked against itself.
// sha256sum prints 64 hex digits and then the file name, which substr cuts off.
std::string Sha256Sum(const fs::path& file) {
    const RunResult r = tavo_test::RunProgram("/usr/bin/sha256sum", {file.string()}, file.parent_path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 64);
}

std::string Host() {
    char name[256] = {};
    // One byte less than the buffer is offered, so the last zero stays and a cut-off name still
    // ends properly.
    gethostname(name, sizeof name - 1);
    return name;
}

// One update with the normal-mode checks against a phone with these scenario lines; the
// log's lines parsed.
struct LoggedRun {
    Scratch work;
    fs::path log;
    RunResult run;
    std::vector<JsonValue> records;
    // Copied out of the simulator's object, which is local to Update and gone when the record is
    // compared.
    std::string address;
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, so
// the callers assert the run's status and the number of records themselves.
void Update(LoggedRun& r, const std::vector<std::string>& faults) {
    ASSERT_EQ(updateimage::BuildImage(r.work.Dir(), "S.XBI", kChipType).status, 0);
    WriteFile(r.work.Dir() / "TAVO.INI", kIni);
    // The expected values of the tests hang on these lines. Version 12 and date 01.02.26 differ
    // from the image's 16 and 24.12.26, so a record that mixes up phone and image shows. chip-type
    // has to agree with kChipType.
    std::vector<std::string> scenario{"chip-type = 3", "start = normal", "sw-date = 01.02.26", "model = MDL01",
                                      "sw-version = 12", "prev-date = 03.04.25", "prev-time = 11:22:33",
                                      "update-count = 6", "interruptions = 2"};
    scenario.insert(scenario.end(), faults.begin(), faults.end());
    PhonesimProcess phone(SwitchedOffPhone(scenario));
    ASSERT_TRUE(phone.Listening());
    r.address = phone.Address();
    r.log = r.work.Dir() / "state" / "updates.jsonl";
    fs::create_directories(r.log.parent_path());
    r.run = tavo_test::RunProgram(BinDir() / "tavo", {"S.XBI"}, r.work.Dir(),
                                  {{"TAVO_COM1", phone.Address()}, {"NO_COLOR", "1"}, {"TAVO_LOG", r.log.string()},
                                   {"TMP", r.work.Dir().string()}},
                                  120000);
    ASSERT_NE(r.run.status, -1) << r.run.out;
    for (const std::string& line : Lines(ReadFile(r.log))) {
        JsonValue v;
        ASSERT_TRUE(JsonParse(line, v)) << line;
        r.records.push_back(v);
    }
}

// What every record says about the run, whatever its end: the times, the host, the port, the
// image, the phone before the update and the trace.
void ExpectRunFields(const LoggedRun& r, const JsonValue& rec) {
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    const std::string start = Text(rec, "start"), end = Text(rec, "end");
    EXPECT_TRUE(std::regex_match(start, iso)) << start;
    EXPECT_TRUE(std::regex_match(end, iso)) << end;
    // The fixed-width UTC form sorts as text in order of time. Equal is allowed, because a run may
    // start and end within one second.
    EXPECT_LE(start, end);
    EXPECT_GT(Number(rec, "run_ms"), 0);
    EXPECT_EQ(Text(rec, "host"), Host());

    EXPECT_EQ(Number(rec, "port.com"), 1);
    EXPECT_EQ(Text(rec, "port.address"), r.address);
    EXPECT_TRUE(IsNull(rec, "port.device")); // a simulated cable has no adapter

    const fs::path image = r.work.Dir() / "S.XBI";
    EXPECT_EQ(Text(rec, "image.name"), "S.XBI");
    EXPECT_EQ(Number(rec, "image.size"), static_cast<double>(fs::file_size(image)));
    EXPECT_EQ(Text(rec, "image.sha256"), Sha256Sum(image));
    EXPECT_EQ(Text(rec, "image.model"), "MDL01");
    EXPECT_EQ(Text(rec, "image.sw_date"), "24.12.26");
    EXPECT_EQ(Text(rec, "image.sw_time"), "18:00:00");
    EXPECT_EQ(Number(rec, "image.sw_version"), 16);
    EXPECT_EQ(Number(rec, "image.chip_type"), kChipType);

    EXPECT_EQ(Text(rec, "phone_before.model"), "MDL01");
    EXPECT_EQ(Text(rec, "phone_before.sw_date"), "01.02.26");
    EXPECT_EQ(Number(rec, "phone_before.sw_version"), 12);

    // The trace the run announced, and the code it ended with as its last record.
    const std::string trace = Text(rec, "trace");
    EXPECT_NE(r.run.out.find("trace-output will be written to file: " + trace), std::string::npos) << r.run.out;
    const RunResult dump = tavo_test::RunProgram(BinDir() / "tracedump", {trace}, r.work.Dir());
    EXPECT_NE(dump.out.find("program ends with exit code: " + std::to_string(r.run.status)), std::string::npos);
}

TEST(UpdateLog, SuccessfulUpdateRecordsEveryField) {
    LoggedRun r;
    Update(r, {"nak = record:20", "rubbish = record:30"});
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    ASSERT_EQ(r.records.size(), 1u);
    const JsonValue& rec = r.records[0];
    ExpectRunFields(r, rec);

    // The switch-on test reads the new software.
    EXPECT_EQ(Text(rec, "phone_after.model"), "MDL01");
    EXPECT_EQ(Text(rec, "phone_after.sw_date"), "01.02.26");
    EXPECT_EQ(Number(rec, "phone_after.sw_version"), 12);

    double sum = 0;
    for (const char* phase : kPhases) {
        SCOPED_TRACE(phase);
        sum += Number(rec, std::string("phases_ms.") + phase);
    }
    EXPECT_EQ(At(rec, "phases_ms").members.size(), std::size(kPhases));
    // The phases are parts of the run: time between them may make the sum fall short, but it
    // cannot pass the whole.
    EXPECT_LE(sum, Number(rec, "run_ms"));

    // One NAK and one rubbish byte, each answered by sending the record again.
    EXPECT_EQ(Number(rec, "link.naks"), 1);
    EXPECT_EQ(Number(rec, "link.rubbish"), 1);
    EXPECT_EQ(Number(rec, "link.timeouts"), 0);
    EXPECT_EQ(Number(rec, "link.repeats"), 2);
    const double records = Number(rec, "link.records");
    EXPECT_GT(records, 40);
    EXPECT_GT(Number(rec, "link.frames"), records); // the loader and the control blocks besides

    EXPECT_EQ(Text(rec, "flash_statistics.last_programming"), "03.04.25 11:22:33");
    const std::string now = Text(rec, "flash_statistics.this_programming");
    // The test does not know the moment of programming, so it checks the form and then looks for
    // the first eight characters, the date, in the printed page.
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d)"))) << now;
    EXPECT_NE(r.run.out.find(now.substr(0, 8)), std::string::npos) << "the statistics page shows another date";
    // The scenario's 6 plus this update; the interruptions stay at 2 because this run was not
    // broken off.
    EXPECT_EQ(Number(rec, "flash_statistics.updates"), 7);
    EXPECT_EQ(Number(rec, "flash_statistics.interruptions"), 2);
    char flashCode[16];
    // The log holds a number, the page hex digits padded with blanks to four places: 2748 is
    // looked for as " ABC". Sixteen bytes are enough for the eight digits of a 32-bit value and
    // the closing zero.
    std::snprintf(flashCode, sizeof flashCode, "%4X", static_cast<unsigned>(Number(rec, "flash_statistics.flash_code")));
    EXPECT_NE(r.run.out.find(std::string("flash code                   : ") + flashCode), std::string::npos)
        << flashCode << "\n" << r.run.out;

    EXPECT_EQ(Number(rec, "result.code"), 0);
    EXPECT_EQ(Number(rec, "result.status"), 0);
    EXPECT_EQ(Text(rec, "result.message"), "");
    // A successful run has no phase key at all, hence Find; At would fail on the missing path.
    EXPECT_EQ(rec.Find("result.phase"), nullptr);
}

TEST(UpdateLog, FailedUpdateRecordsTheCauseAndWhereItStopped) {
    LoggedRun r;
    Update(r, {"nak = record:20*10"});
    ASSERT_EQ(r.run.status, 82) << r.run.out << r.run.err;
    ASSERT_EQ(r.records.size(), 1u);
    const JsonValue& rec = r.records[0];
    ExpectRunFields(r, rec);

    EXPECT_EQ(Number(rec, "result.code"), 82);
    EXPECT_EQ(Number(rec, "result.status"), 82);
    const std::string message = Text(rec, "result.message");
    // Needed before the search below, since an empty text is found in any output.
    EXPECT_FALSE(message.empty());
    EXPECT_NE(r.run.out.find(message), std::string::npos) << message << "\n" << r.run.out;
    EXPECT_EQ(Text(rec, "result.phase"), "records");

    // The phases up to the records, which ran when it ended; nothing after them.
    for (const char* phase : {"contact", "checks", "switch-off", "boot", "records"}) {
        SCOPED_TRACE(phase);
        Number(rec, std::string("phases_ms.") + phase);
    }
    EXPECT_EQ(rec.Find("phases_ms.stamp"), nullptr);
    EXPECT_EQ(rec.Find("phases_ms.switch-on test"), nullptr);

    // Ten NAKs of one record: nine times sent again, then given up.
    EXPECT_EQ(Number(rec, "link.naks"), 10);
    EXPECT_EQ(Number(rec, "link.repeats"), 9);
    EXPECT_EQ(Number(rec, "link.rubbish"), 0);

    // A failed run still writes these keys, with null as their value. flash_statistics is null as
    // a whole, while phone_after is asked field by field.
    for (const char* field : {"phone_after.model", "phone_after.sw_date", "phone_after.sw_version", "flash_statistics"})
        EXPECT_TRUE(IsNull(rec, field)) << field;
}

// A run that ends before it talks to the phone leaves no record; one whose log cannot be
// written says so in one line and ends as it would have.
TEST(UpdateLog, OnlyRunsThatReachThePhoneAndNoWriteThroughALink) {
    Scratch work;
    WriteFile(work.Dir() / "TAVO.INI", kIni);
    const fs::path log = work.Dir() / "updates.jsonl";
    RunResult missing = tavo_test::RunProgram(BinDir() / "tavo", {"NONE.XBI", "/nocheck"}, work.Dir(),
                                              {{"TAVO_LOG", log.string()}, {"TMP", work.Dir().string()}});
    EXPECT_EQ(missing.status, 220) << missing.out;
    EXPECT_FALSE(fs::exists(log));

    ASSERT_EQ(updateimage::BuildImage(work.Dir(), "S.XBI", kChipType).status, 0);
    PhonesimProcess phone(SwitchedOffPhone({"chip-type = 3"}));
    ASSERT_TRUE(phone.Listening());
    const fs::path target = work.Dir() / "elsewhere";
    WriteFile(target, "keep\n");
    // The log path itself becomes a link to a file with known text, so a write that followed it
    // would show there.
    fs::create_symlink(target, log);
    const RunResult r = tavo_test::RunProgram(BinDir() / "tavo", {"S.XBI", "/nocheck"}, work.Dir(),
                                              {{"TAVO_COM1", phone.Address()}, {"TAVO_LOG", log.string()},
                                               {"TMP", work.Dir().string()}},
                                              120000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(target), "keep\n");
    EXPECT_NE(r.out.find("software-update was successfully done"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("update log"), std::string::npos) << r.out;
    const std::vector<std::string> errLines = Lines(r.err);
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    // rfind from position 0 tests the start of the line; the reason after the colon is left open.
    EXPECT_EQ(errLines[0].rfind("tavo: update log " + log.string() + " not written: ", 0), 0u) << r.err;
}

} // namespace
