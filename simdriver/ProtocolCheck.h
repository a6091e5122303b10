// Strict mode's value checks: the header words and parameter values that the protocol
// fixes for each request, beyond its sizes (which the device model checks itself).
#pragma once

#include "simdriver/Profiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim
{
struct LogEntry;

class ProtocolCheck
{
public:
    // What one connection has shown of its sender so far. A device object of the console
    // or the diagnostic tool opens its handle with MapStatisticsBlock and never sets the
    // frame's version word; the ASIO driver's frame carries version 1 and its handle
    // sends the streaming requests. Other senders (test clients) must keep one version.
    struct Sender
    {
        enum class Kind
        {
            unknown,
            deviceObject,
            streaming,
        };
        Kind kind = Kind::unknown;
        bool anyRequest = false;
        std::vector<std::uint32_t> versions; // distinct version words of its commands
    };

    // Appends one line per departure of this request from the protocol.
    static void check(Sender& sender, const Profile& device, std::uint32_t controlCode,
                      const std::vector<std::uint8_t>& input, std::vector<std::string>& found);

    // One readable line of the request log: sender, device, request and its words, outcome.
    static std::string describe(const LogEntry& entry);
};
} // namespace sim
