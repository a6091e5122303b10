#include "device/Encodings.h"

#include <cmath>

// Every step is kept in single precision: the state image and the device agree on the
// exact words only when the rounding matches step by step.

std::uint32_t dbToGain(float dB)
{
    const float t = dB * 0.05f;
    const float p = std::pow(10.0f, t);
    const float q = p * 16777216.0f;
    const float rounded = std::nearbyint(q); // ties to even in the default mode
    if (std::isnan(rounded))
        return 0;
    if (rounded >= 4294967296.0f) // above +48 dB the word saturates
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(rounded);
}

float gainToDb(std::uint32_t gain)
{
    if (gain == 0)
        return -144.0f;
    const float x = static_cast<float>(gain) * (1.0f / 16777216.0f);
    const float y = std::log10(x);
    return 20.0f * y;
}

std::uint32_t floatToPan(float position)
{
    const float q = std::nearbyint(position * 255.0f);
    if (!(q > 0.0f)) // also NaN
        return 0;
    if (q > 255.0f)
        return 255;
    return static_cast<std::uint32_t>(q);
}

float panToFloat(std::uint32_t pan)
{
    return static_cast<float>(pan) * (1.0f / 255.0f);
}
