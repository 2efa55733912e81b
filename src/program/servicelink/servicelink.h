// The service link to a phone in normal mode: ports 0-3 (COM1-COM4) over the link port
// layer, frames (type, N, type ^ N, N data bytes), the ping, AT switching, memory reads and
// the line rate by rate codes.
#pragma once

#include <cstdint>

inline constexpr uint16_t kLinkMaxData = 255;  // the most data bytes a frame can announce
inline constexpr uint16_t kLinkMinBuffer = 258; // LinkOpen refuses smaller receive buffers
inline constexpr uint16_t kLinkRateCode57600 = 7;
inline constexpr uint16_t kLinkRateCode19200 = 3;
inline constexpr uint8_t kLinkPingAnswer = 0xAA;

// Frame types and the first data bytes of the commands.
inline constexpr uint8_t kLinkTypeSystem = 2;   // ping, read memory
inline constexpr uint8_t kLinkTypeService = 14; // the SVC_ commands
inline constexpr uint8_t kLinkTypeText = 9;     // a text the phone sends on its own
inline constexpr uint8_t LINK_PING = 0x14;
inline constexpr uint8_t LINK_READ_MEMORY = 0x02;
inline constexpr uint8_t SVC_GET_IGNITION = 1, SVC_GET_VOLTAGE = 2, SVC_GET_SW_VERSION = 3, SVC_SWITCH_OFF = 4,
                         SVC_GET_REPEAT_OFF = 5, SVC_GET_MODEL = 7, SVC_GET_SW_DATE = 8;

// Receive modes of LinkReceiveFrame.
inline constexpr uint16_t kLinkReceiveOnce = 0, kLinkReceiveForever = 1, kLinkReceivePolled = 2;

// 1 open; 0 a buffer of 257 bytes or less, the port open already, no memory, or the link
// port refused. The first open port calibrates the link timer and installs the library's
// Ctrl-C handler (which closes every port and ends the run with exit code 99).
int LinkOpen(uint16_t port, uint16_t rateCode, uint16_t bufferSize);
int LinkClose(uint16_t port); // 0 when it was not open, else the link port's close result
int LinkIsOpen(uint16_t port);
// Closes every open port (the end of the run leaves the UARTs as they were found).
void LinkCloseAll();

// One frame; a length whose low byte is 255 goes as 254. The link port's send result.
int16_t LinkSendFrame(uint16_t port, uint8_t type, uint16_t n, const uint8_t* data);
// The data length (1 to 255) of the first frame of that type and first data byte (0: any),
// copied to data (at most size bytes; by default room for the largest frame); 0 when none came
// in time.
int LinkReceiveFrame(uint16_t port, uint8_t type, uint8_t first, uint8_t* outType, uint8_t* data,
                     uint16_t size = kLinkMaxData);
void LinkSetReceiveMode(uint16_t port, uint16_t mode, uint16_t timeoutMs);
// 0xAA when the phone answers the ping, else 0. Unless noAtSwitch, each failed try runs the
// AT switch at 19200 baud and returns to the rate before.
int LinkCheck(uint16_t port, int noAtSwitch);
int LinkAtSwitch(uint16_t port); // 1: the phone said "OK\r" or answers the ping afterwards
// 1 set (and kept); 0 the link port refused, the kept rate stays.
int LinkSetRate(uint16_t port, uint16_t rateCode);
uint16_t LinkRateCode(uint16_t port);     // the code of the kept rate; 7 for one not in the table
uint32_t LinkRateValue(uint16_t rateCode); // baud; 57600 for a code outside 0-13
int16_t LinkReadMemory(uint16_t port, uint32_t address, uint16_t count); // the answer: type 2, first 2

// How the library's Ctrl-C handler ends the run once its ports are closed (the run sequence
// ends it through its report; default: the process exits with the code).
using LinkExitHandler = void (*)(int exitCode);
void LinkSetExitHandler(LinkExitHandler handler);
void LinkBreakHandler(int signal);

void LinkLibraryReset(); // tests: every port closed, defaults back
