// Gain words (8.24 linear factors) and pan words (0..255) of the device commands.
#pragma once

#include <cstdint>

// 8.24 gain word of a level in dB; 0 dB is 0x01000000.
std::uint32_t dbToGain(float dB);
// Level in dB of an 8.24 gain word; 0 reads as -144 dB.
float gainToDb(std::uint32_t gain);
// Pan word 0..255 of a position 0.0..1.0 (positions outside are held to the ends).
std::uint32_t floatToPan(float position);
float panToFloat(std::uint32_t pan);
