#pragma once
#include <cstdint>

#include "platform/result.h"

// What spicfg.txt says: the port, its wiring and the chips the program knows.

// One line of the adapter: which register bit carries it and its polarity.
struct LineSetting {
    uint8_t bit;   // bit number in its 8-bit register, 0 to 7
    uint8_t flag;  // polarity, one hex digit (0..15): outputs invert on 1 only, MISO on any non-zero
};

struct PortSettings {
    uint16_t portBase;  // I/O address of the data register; status register at portBase + 1
    LineSetting sck;
    LineSetting mosi;
    LineSetting cs;
    LineSetting enable;
    LineSetting miso;           // a bit of the status register
    uint8_t initialByte;        // data-register byte the start-up idle state is built from
    uint16_t clockDelayUnits;   // clock delay d, in delay units; 1 or more
};

constexpr uint8_t emptyChipId = 0x24;  // the id of a slot the file left empty ('$')
constexpr uint8_t chipLabelLimit = 6;  // characters of a size label at most

struct ChipEntry {
    uint8_t id;          // the chip's signature byte, as RES (ABh) returns it
    uint16_t pages;      // capacity in 256-byte pages; 0 stands for 65,536
    char label[chipLabelLimit + 1];  // size label, zero-terminated
};

constexpr uint8_t chipTableSlots = 25;

struct ChipTable {
    ChipEntry entries[chipTableSlots];
};

struct ProgrammerConfig {
    PortSettings port;
    ChipTable chips;
};

// Written once at start-up by parseConfig, only read afterwards.
extern ProgrammerConfig programmerConfig;

constexpr uint32_t configTextSize = 1024;  // bytes of the file that count
constexpr const char* configFileName = "spicfg.txt";

// The configuration text: the first 1024 bytes of the file, NUL behind a
// shorter file.
extern uint8_t configText[configTextSize];

// The value of a hexadecimal digit, either case; any other character gives
// some value from 0 to 15, as the configuration's reader has always taken it.
uint8_t hexDigitValue(uint8_t character);

void resetConfig();
Result loadConfig(const char* fileName, uint8_t* buffer, uint32_t count);
Result parseConfig();
