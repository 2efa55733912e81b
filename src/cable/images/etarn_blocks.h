// The built-in boot-strap blocks of the E-Tarn generation: six blocks that the chip's boot ROM
// takes in order (block 1 for the RAM the loader runs in), and one "Switch Baudrate" block for
// each higher rate code of the boot loader.
#pragma once

#include <cstdint>

struct ETarnBootBlock {
    const char* tag;     // the name by which traces and the phone know it
    const uint8_t* data;
    uint16_t length;     // 0 when there is no such block
};

// internalRam 1: the variant for the internal RAM of the E-Tarn-Plus; 0: external or internal.
ETarnBootBlock ETarnBlock1(uint16_t internalRam);
// Blocks 2 to 6; any other number gives a block of length 0.
ETarnBootBlock ETarnBlock(int number);
// The "Switch Baudrate" block of rate code 9 to 13; any other code gives a block of length 0.
ETarnBootBlock ETarnSwitchBaudBlock(uint16_t rateCode);
