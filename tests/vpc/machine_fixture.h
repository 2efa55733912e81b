// A machine at power-on for each test: no COM ports, default setup.
#pragma once

#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* port : {"TAVO_COM1", "TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) setenv(port, "none", 1);
        for (const char* name : {"TAVO_HOST", "TAVO_DOS_FREE", "TAVO_PIT_MODE", "TAVO_TIME_SCALE"}) unsetenv(name);
        vpc::ResetForTests();
    }
    // Power on again with one variable of the setup changed.
    static void PowerOnWith(const char* name, const char* value) {
        setenv(name, value, 1);
        vpc::ResetForTests();
    }
};

// Polls cond for up to `ms` real milliseconds.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 2000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}
