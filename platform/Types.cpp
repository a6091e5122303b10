/*
 * Compares, prints and parses GUIDs in the registry form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
 * guidToString writes lowercase hex inside braces. guidFromString accepts that layout with or
 * without braces and hex digits of either case, and fills the Guid only when every field parses.
 */
#include "platform/Types.h"

#include <cstdio>
#include <cstring>

namespace platform
{
bool operator==(const Guid& a, const Guid& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof(a.data4)) == 0;
}

std::string guidToString(const Guid& g)
{
    char text[40];
    // The 38 characters and the terminator fit the 40-byte buffer. The eight bytes of data4 print
    // as a group of 4 hex digits, then a group of 12.
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                  static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                  g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

namespace
{
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false on any other character.
bool readHex(const std::string& text, std::size_t pos, int digits, std::uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i)
    {
        int d = hexDigit(text[pos + static_cast<std::size_t>(i)]);
        if (d < 0)
            return false;
        // Each digit shifts in four bits, so "1A" gives 0x1A. Eight digits fill the 32 bits
        // exactly.
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}
} // namespace

bool guidFromString(const std::string& input, Guid& out)
{
    std::string text = input;
    // The braces are removed only when both are present and the length is 38. Otherwise the text
    // must already be 36 characters long.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-')
        return false;
    Guid g{};
    std::uint32_t v;
    if (!readHex(text, 0, 8, v))
        return false;
    g.data1 = v;
    if (!readHex(text, 9, 4, v))
        return false;
    g.data2 = static_cast<std::uint16_t>(v);
    if (!readHex(text, 14, 4, v))
        return false;
    g.data3 = static_cast<std::uint16_t>(v);
    // These are the offsets of the two-digit bytes of data4: two before the hyphen at 23, then six
    // from 24 on.
    static const std::size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i)
    {
        if (!readHex(text, bytePos[i], 2, v))
            return false;
        g.data4[i] = static_cast<std::uint8_t>(v);
    }
    // out is written only on success. Any failure leaves it as it was.
    out = g;
    return true;
}
} // namespace platform
