// The phone simulator at the other end of the cable, one for each test: a phonesim process
// (phonesim_process.h) with its files in the test's directory, and either the test's own
// virtual PC with COM1 cabled to it (PhoneOnCom1: the program's modules driven in-process, the
// update steps, the block protocol, the boots and the checks), or nothing more (the real
// program is run against it as a child).
#pragma once

#include "helpers.h"
#include "machine.h"
#include "phonesim_process.h"

#include "console/messages.h"
#include "progstate/progstate.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace phonetest {

using testsupport::PhonesimProcess;

class PhoneTest : public ::testing::Test {
protected:
    // A phone for this test (one before it is stopped first).
    void StartPhone(const PhonesimProcess::Options& options) {
        phone_.reset(); // gone before another listens where it did
        phone_ = std::make_unique<PhonesimProcess>(options);
        ASSERT_TRUE(phone_->Listening()) << "phonesim did not start";
    }
    // The phone is asked to end (given graceMs to end by itself first); its files stay.
    void StopPhone(int graceMs = 0) {
        if (phone_) phone_->Stop(graceMs);
    }
    void TearDown() override { StopPhone(); }

    PhonesimProcess& Phone() { return *phone_; }

    std::unique_ptr<PhonesimProcess> phone_;
};

class PhoneOnCom1 : public PhoneTest {
protected:
    static constexpr uint16_t kPort = 0; // COM1

    // The machine with COM1 cabled as com1 says (the phone's address, or a cable without a
    // phone), COM2 as com2, COM3 and COM4 absent, its clock at timeScale (nullptr: as the
    // environment has it): booted by the first
    // test of the process and reset for each further one, with the program's state at its
    // start, the timers calibrated and the messages in English.
    static void StartMachine(const std::string& com1, const char* timeScale, const std::string& com2 = "none") {
        setenv("TAVO_COM1", com1.c_str(), 1);
        setenv("TAVO_COM2", com2.c_str(), 1);
        for (const char* v : {"TAVO_COM3", "TAVO_COM4"}) setenv(v, "none", 1);
        if (timeScale) setenv("TAVO_TIME_SCALE", timeScale, 1);
        testsupport::BootOrResetMachine();
        ResetProgramState();
        TimerCalibrate();
        MsgSetLanguage(1);
    }
    // The phone, and the machine cabled to it.
    void StartPhoneOnCom1(const PhonesimProcess::Options& options, const char* timeScale,
                          const std::string& com2 = "none") {
        StartPhone(options);
        if (!HasFatalFailure()) StartMachine(Phone().Address(), timeScale, com2);
    }
    // COM1 as the update link runs it: 115200 baud, RTS on; 8E1, or 8N1 for the E-Tarn
    // generation.
    static void OpenUpdatePort(uint8_t framing) {
        ComOpen(kPort, 1, framing, 0);
        ComSetRts(kPort, 1);
    }
    // The port is closed before its phone goes.
    void TearDown() override {
        ComClose(kPort);
        PhoneTest::TearDown();
    }
};

} // namespace phonetest
