// A fixture for tests of trace files: a fresh virtual PC without serial devices, the trace
// facility reset, and TMP pointing at an empty directory of its own, removed afterwards.
#pragma once

#include "helpers.h"
#include "machine.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/serialtrace.h"
#include "console/trace.h"
#include "progstate/progstate.h"
#include "vpc/vpc.h"

namespace tracefix {

using Bytes = std::vector<uint8_t>;

// Reads a file by its host path or by the DOS name the trace facility hands back.
inline Bytes ReadAll(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return testsupport::ReadBytes(name);
}

class TraceFileTest : public ::testing::Test {
protected:
    explicit TraceFileTest(const char* dirPrefix) : prefix_(dirPrefix) {}
    void SetUp() override {
        scratch_ = std::make_unique<testsupport::ScratchDir>(prefix_);
        dir_ = scratch_->Path();
        setenv("TMP", dir_.c_str(), 1);
        testsupport::FreshMachineWithoutPorts();
    }
    void TearDown() override {
        ResetProgramState(); // the trace file closed
        unsetenv("TMP");
        scratch_.reset();
    }
    // Opens a trace file, runs the writes, closes it and returns its bytes.
    Bytes Traced(const std::function<void()>& writes) {
        char name[kTraceFileNameSize];
        EXPECT_EQ(TraceOpenFile(name, "", 1), 1);
        writes();
        EXPECT_EQ(TraceCloseFile(), 1);
        return ReadAll(name);
    }
    std::filesystem::path dir_;

private:
    std::string prefix_;
    std::unique_ptr<testsupport::ScratchDir> scratch_;
};

} // namespace tracefix
