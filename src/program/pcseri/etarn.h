// The boot of the E-Tarn generation (E-Tarn and E-Tarn-Plus): the chip's boot ROM is woken
// with 0x55 while the ignition line is held on, answers with its mask number and takes six
// boot-strap blocks, each asked for by the prompt 0xA5; for a rate above 57600 baud a
// "Switch Baudrate" block follows block 4 and a short handshake confirms the new rate or
// falls back to 57600. The boot speaks through a service-link port, not the UART driver.
#pragma once

#include <cstddef>
#include <cstdint>

// Rate codes of the service link that the boot uses.
inline constexpr uint16_t kRateCode57600 = 7;
inline constexpr uint16_t kRateCode115200 = 9;
inline constexpr uint16_t kRateCode200000 = 10;
inline constexpr uint16_t kRateCode230000 = 11;
inline constexpr uint16_t kRateCode400000 = 12;
inline constexpr uint16_t kRateCode460000 = 13;

// Error codes of the last boot.
inline constexpr uint8_t kETarnOk = 0;
inline constexpr uint8_t kETarnTimeout = 1;
inline constexpr uint8_t kETarnMemoryError = 2;  // the phone's memory test failed
inline constexpr uint8_t kETarnUnknownError = 3; // the phone reported an error of its own
inline constexpr uint8_t kETarnUnexpected = 4;   // a byte other than the one awaited
inline constexpr uint8_t kETarnNoResponse = 5;   // nothing answered 0x55

inline constexpr int kETarnTextSize = 100;
inline constexpr int kETarnAnswerSize = 100;

// UART divisor to rate code and baud; fastClock matters only for divisors 1, 2 and 4.
void DivisorToRateCode(uint8_t divisor, uint16_t fastClock, uint16_t* code, uint32_t* rate);
// Rate code to UART divisor, baud and fast-clock flag. Code 11 leaves divisor and rate as
// they are (no divisor gives 230000 baud) and clears the flag.
void RateCodeToDivisor(uint16_t code, uint8_t* divisor, uint32_t* rate, uint16_t* fastClock);

// The whole boot on an open service-link port; 1 on success, 0 on failure. A target code
// outside 9 to 13 boots at 57600 baud without a switch.
uint16_t ETarnBoot(uint16_t port, uint16_t targetCode, uint16_t internalRam);
// Its two steps, each giving the boot's error code (kETarnOk when it went through): the wake-up
// with 0x55 under the ignition line, then the blocks (and the rate switch for codes 9 to 13).
uint8_t StartETarnCpu(uint16_t port);
uint8_t SendETarnBootBlocks(uint16_t port, uint16_t targetCode, uint16_t internalRam);
// 0 and the byte (ETarnLastByte), or 1 when 55 BIOS ticks (a little over 3 s) passed without one.
uint8_t ReadByteTicks(uint16_t port);
// Sends length, the bytes and their XOR.
void SendETarnBlock(uint16_t port, uint16_t length, const uint8_t* data);
// One answer of the boot loader into buffer (kETarnAnswerSize bytes): 0 bytes on a time-out,
// 1 for a lone prompt or acknowledge byte, else a block as far as it came. Returns the count.
int ReceiveETarnAnswer(uint16_t port, uint8_t* buffer);
// How long the answer whose first count bytes are in buffer is (count itself once it is whole).
int ETarnAnswerLength(const uint8_t* answer, int count);
// The loader's first block: six bytes, MI 0x01 and a fitting check byte.
bool ETarnLoaderStarted(const uint8_t* answer, int count);
// What the phone answered after block 2 (count bytes of ReceiveETarnAnswer): kETarnOk for the
// prompt; else the error code, with its text written into text.
uint8_t ETarnAnswerAfterBlock2(const uint8_t* answer, int count, char* text, size_t textSize);

// After a boot, until the next one.
uint8_t ETarnLastByte();
uint8_t ETarnMaskNumber();
uint8_t ETarnErrorCode();
const char* ETarnText();

void ETarnReset(); // tests
