// The wire of the simulated driver's OS-volume service: what Windows' Core Audio endpoints
// and legacy mixer API answer, served on its own socket of the runtime folder. Shared by
// the service (simdriver/OsVolume) and the platform layer's client half.
//
// A connection carries requests and their replies, one at a time. A request that
// subscribes (an endpoint's change notifications, or an open mixer's control changes)
// turns its connection into a channel of notifications: after the reply only they come
// down it, until the client sends opUnsubscribe, whose reply is the last packet (or
// until the client closes it).
#pragma once

#include <cstdint>

namespace simwire::volume
{
constexpr const char* socketName = "osvolume.sock";

constexpr std::uint32_t requestMagic = 0x5A564F51; // "ZVOQ"
constexpr std::uint32_t replyMagic = 0x5A564F52;   // "ZVOR"
constexpr std::uint32_t notifyMagic = 0x5A564F4E;  // "ZVON"

enum Op : std::uint32_t
{
    opOpenEnumerator = 1, // CoCreateInstance of the device enumerator
    opListEndpoints = 2,  // active render endpoints; body: EndpointRecord each
    opGetProperty = 3,    // the driver's KS property behind an endpoint; body: the reply bytes
    opActivateVolume = 4, // the endpoint's volume interface; value: its activation
    opGetState = 5,       // body: StateRecord, then one float level (dB) per channel
    opSetLevel = 6,       // one channel's level in dB
    opSetMute = 7,        // the endpoint's mute
    opSubscribeEndpoint = 8,
    opListMixers = 9,   // body: MixerRecord each, in mixer id order
    opOpenMixer = 10,   // key = mixer id; subscribes to its control changes
    opUnsubscribe = 11, // ends a subscription: nothing follows its reply
};

constexpr std::uint32_t flagContext = 1; // the request carries an event context

struct Request
{
    std::uint32_t magic;
    std::uint32_t op;
    std::uint32_t key;        // endpoint key (mixer id for opOpenMixer)
    std::uint32_t activation; // the activation a volume call is made on
    std::uint32_t channel;
    float level;              // dB
    std::uint32_t value;      // mute; property id
    std::uint32_t flags;      // flagContext; for opGetProperty the KS property flags
    std::uint32_t replySize;  // opGetProperty: the caller's reply buffer
    std::uint8_t context[16]; // event context, as platform::Guid lays it out
    std::uint8_t propertySet[16];
};

// Then bodySize bytes.
struct Reply
{
    std::uint32_t magic;
    std::int32_t result; // HRESULT, or MMRESULT for the mixer requests
    std::uint32_t value;
    std::uint32_t bodySize;
};

struct EndpointRecord
{
    std::uint32_t key;
    std::uint32_t channels;
    char id[64];   // the endpoint's id string, zero-terminated
    char name[64]; // its friendly name, zero-terminated
};

struct StateRecord
{
    std::uint32_t channels;
    std::uint32_t muted;
    float minDb, maxDb, stepDb;
};

// MIXERCAPSA's fields.
struct MixerRecord
{
    std::uint16_t manufacturerId;
    std::uint16_t productId;
    std::uint32_t driverVersion;
    char productName[32];
    std::uint32_t support;
    std::uint32_t destinations;
};

enum NotificationKind : std::uint32_t
{
    notifyEndpoint = 1, // AUDIO_VOLUME_NOTIFICATION_DATA, then one float per channel
    notifyMixer = 2,    // a window message for the mixer's callback window
};

struct Notification
{
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint32_t message;   // mixer: MM_MIXM_CONTROL_CHANGE or MM_MIXM_LINE_CHANGE
    std::uint32_t controlId; // mixer: the control or line that changed (lParam)
    std::uint8_t context[16];
    std::uint32_t muted;
    float masterVolume; // scalar 0..1
    std::uint32_t channels;
};
} // namespace simwire::volume
