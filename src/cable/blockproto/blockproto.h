// The block protocol's bytes as the PC and the phone-side update software exchange them: a
// frame is answered by one byte, ACK or NAK; a control block of the phone begins with three
// lead bytes and names what it is by its message identifier (MI).
#pragma once

#include <cstdint>

inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kLeadByte = 0xFF; // a control block begins with three

// Message identifiers.
inline constexpr uint8_t MI_LOADER_READY = 0x01;
inline constexpr uint8_t MI_EOT = 0x04;
inline constexpr uint8_t MI_ERROR_INFO = 0x18;
inline constexpr uint8_t MI_TEXT = 0x20;
inline constexpr uint8_t MI_GIVE_FLASH_SIZE = 0x21;
inline constexpr uint8_t MI_FLASH_SIZE = 0x22;
inline constexpr uint8_t MI_TSW_EOT_DONE = 0x31;
inline constexpr uint8_t MI_GIVE_FLASH_CODE = 0x32;
inline constexpr uint8_t MI_FLASH_CODE = 0x33;
inline constexpr uint8_t MI_SIMULATE_FLASH = 0x34;
inline constexpr uint8_t MI_GIVE_FLASH_IDS = 0x35;
inline constexpr uint8_t MI_FLASH_IDS = 0x36;
inline constexpr uint8_t MI_ERASE_FLASH = 0x50;
inline constexpr uint8_t MI_ERASE_FLASH_DONE = 0x51;
inline constexpr uint8_t MI_TEST_AREA = 0x53;
inline constexpr uint8_t MI_TEST_AREA_RESULT = 0x54;
inline constexpr uint8_t MI_ERASE_FLASH_AREA = 0x55;
inline constexpr uint8_t MI_ERASE_FLASH_AREA_DONE = 0x56;
inline constexpr uint8_t MI_NONE_EXPECTED = 0x66;
inline constexpr uint8_t MI_COMPRESSION_ON = 0x80;
inline constexpr uint8_t MI_COMPRESSION_ACCEPTED = 0x81;
inline constexpr uint8_t MI_COMPRESSION_OFF = 0x82;
inline constexpr uint8_t MI_LINE_RATE = 0x90;
inline constexpr uint8_t MI_MAP_INFO_SIZE = 0x94;
inline constexpr uint8_t MI_MAP_INFO_DATA = 0x95;
inline constexpr uint8_t MI_MAP_INFO_END = 0x96;
inline constexpr uint8_t MI_ALIGNMENT_TYPE = 0xA0;
inline constexpr uint8_t MI_GIVE_SW_INFO = 0xC2;
inline constexpr uint8_t MI_SW_INFO = 0xC3;
inline constexpr uint8_t MI_READ_AREA = 0xC8;
inline constexpr uint8_t MI_AREA_DATA = 0xC9;
inline constexpr uint8_t MI_AREA_END = 0xCA;
inline constexpr uint8_t MI_SPLIT_VALUES = 0xCE;
inline constexpr uint8_t MI_SPLIT_VALUES_DONE = 0xCF;
inline constexpr uint8_t MI_SET_TIMING_A = 0xD0;
inline constexpr uint8_t MI_SET_TIMING_B = 0xD2;
inline constexpr uint8_t MI_ABORT = 0xF0;
