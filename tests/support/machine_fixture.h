// The virtual PC's own tests (tests/machine/vpc): a machine at power-on for each test, no COM
// ports, the default setup.
#pragma once

#include "helpers.h"

#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <cstdlib>

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::NoSerialDevices();
        for (const char* name : {"TAVO_HOST", "TAVO_DOS_FREE", "TAVO_PIT_MODE", "TAVO_TIME_SCALE"}) unsetenv(name);
        vpc::ResetForTests();
    }
    // Power on again with one variable of the setup changed.
    static void PowerOnWith(const char* name, const char* value) {
        setenv(name, value, 1);
        vpc::ResetForTests();
    }
};

using testsupport::WaitFor;
