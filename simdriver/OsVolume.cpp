/*
 * Simulates the operating system's volume surface for simulated devices: endpoints with
 * per-channel dB levels and a mute, and legacy mixers, each mapped onto a range of a device's
 * playback channels. Level and mute changes write through to the DeviceModel's playback gain and
 * mute where the channel lies in the device's mix; otherwise the endpoint keeps its own values.
 * Every change, whether from a client request or from userSetVolume and userSetMute, is announced
 * to subscribed connections whose endpoint or mixer overlaps the changed channels. serve runs one
 * connection: requests are answered until a subscribing request turns it into a notification-only
 * stream that ends on unsubscribe or close. All state sits in Impl behind one mutex.
 */
#include "simdriver/OsVolume.h"

#include "BuildSettings.h"
#include "simdriver/DeviceModel.h"
#include "simdriver/wire/VolumeWire.h"
#include "simdriver/wire/Wire.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sim
{
namespace
{
namespace vw = simwire::volume;

// HRESULTs as Core Audio and the KS proxy give them.
constexpr std::int32_t sOk = 0;
// Returned by setMuteRequestLocked when the mute the client asked for was already in place.
constexpr std::int32_t sFalse = 1;
constexpr std::int32_t eInvalidArg = std::int32_t(0x80070057);
constexpr std::int32_t eNotFound = std::int32_t(0x80070490);           // ERROR_NOT_FOUND
constexpr std::int32_t eSetNotFound = std::int32_t(0x80070492);        // ERROR_SET_NOT_FOUND
constexpr std::int32_t eInsufficientBuffer = std::int32_t(0x8007007A); // ERROR_INSUFFICIENT_BUFFER
constexpr std::int32_t deviceInvalidated = std::int32_t(0x88890004); // AUDCLNT_E_DEVICE_INVALIDATED
constexpr std::int32_t mmNoError = 0;
constexpr std::int32_t mmBadDeviceId = 2;
constexpr std::uint32_t mmMixmControlChange = 0x3D1;
constexpr std::uint32_t ksPropertyTypeGet = 1;
constexpr std::size_t mixerNameChars = 31; // MIXERCAPS holds 32 bytes with the terminator
// addEndpointLocked rejects a channel count of 0 or above this.
constexpr std::uint32_t maxEndpointChannels = 64;

// Lays out a GUID in its in-memory byte order: the first three fields little-endian, the last
// eight bytes as given. This lets a property set id received from a client be compared bytewise.
void guidBytes(std::uint8_t out[16], std::uint32_t d1, std::uint16_t d2, std::uint16_t d3,
               const std::uint8_t d4[8])
{
    out[0] = std::uint8_t(d1);
    out[1] = std::uint8_t(d1 >> 8);
    out[2] = std::uint8_t(d1 >> 16);
    out[3] = std::uint8_t(d1 >> 24);
    out[4] = std::uint8_t(d2);
    out[5] = std::uint8_t(d2 >> 8);
    out[6] = std::uint8_t(d3);
    out[7] = std::uint8_t(d3 >> 8);
    std::memcpy(out + 8, d4, 8);
}

// True only for the one set built from the build settings; getPropertyLocked answers eSetNotFound
// for any other.
bool isPrivatePropertySet(const std::uint8_t set[16])
{
    std::uint8_t ours[16];
    guidBytes(ours, buildsettings::ksPropertySetData1, buildsettings::ksPropertySetData2,
              buildsettings::ksPropertySetData3, buildsettings::ksPropertySetData4);
    return std::memcmp(set, ours, 16) == 0;
}

// Zero-fills the fixed field and copies at most size - 1 bytes, so the field always ends in a
// terminator; size must be at least 1. A 40-character name in a 32-byte field keeps 31 characters.
void copyText(char* to, std::size_t size, const std::string& text)
{
    std::memset(to, 0, size);
    std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

// Tests whether the half-open ranges [first, first + count) intersect, with the ends summed in 64
// bits so they cannot wrap. (2,2) and (3,1) overlap, but (0,2) and (2,2) do not; a zero count
// never overlaps anything.
bool overlaps(std::uint32_t first, std::uint32_t count, std::uint32_t otherFirst,
              std::uint32_t otherCount)
{
    const std::uint64_t end = std::uint64_t(first) + count;
    const std::uint64_t otherEnd = std::uint64_t(otherFirst) + otherCount;
    return first < otherEnd && otherFirst < end;
}

// Whether channel lies in [first, first + count); the 64-bit sum keeps a range near the top of
// uint32 from wrapping.
bool carries(std::uint32_t first, std::uint32_t count, std::uint32_t channel)
{
    return channel >= first && std::uint64_t(channel) < std::uint64_t(first) + count;
}

// Two decimals, as describe prints levels.
std::string levelText(float dB)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", double(dB));
    return text;
}
} // namespace

// The gain word is linear amplitude scaled by 2^24. So 0 dB gives 16777216, and -20 dB gives 0.1 *
// 16777216 = 1677721.6, which rounds to 1677722. Minus infinity dB gives 0 through pow, NaN gives
// 0, and anything at or above 2^32 saturates to 0xFFFFFFFF.
std::uint32_t gainWordOfDb(float dB)
{
    // The steps of the console's own conversion, in single precision.
    const float q = std::pow(10.0f, dB * 0.05f) * 16777216.0f;
    const float rounded = std::nearbyint(q);
    if (std::isnan(rounded))
        return 0;
    if (rounded >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(rounded);
}

// Inverse of gainWordOfDb. Word 0 maps to a -144 dB floor, because log10(0) would give minus
// infinity. 16777216 gives 0 dB, and 8388608 gives about -6.02 dB.
float dbOfGainWord(std::uint32_t gain)
{
    if (gain == 0)
        return -144.0f;
    return 20.0f * std::log10(static_cast<float>(gain) * (1.0f / 16777216.0f));
}

// Everything behind OsVolume. Each *Locked member expects m to be held by its caller.
struct OsVolume::Impl
{
    // key comes from nextKey, which mixers share, so keys are unique across both lists. device 0
    // marks a foreign endpoint that has no model behind it.
    struct Endpoint
    {
        std::uint32_t key = 0;
        DeviceId device = 0;
        std::string id;
        EndpointSpec spec;
        bool enabled = true;
        // setEndpointEnabled bumps this on each disable. An interface or subscription holding the
        // old number is then refused by liveEndpoint and gets no notifications.
        std::uint32_t activation = 1; // interfaces activated under another number are dead
        // Foreign endpoints, and channels past the device's mix, keep their own values.
        std::vector<float> levels;
        // The endpoint's own mute, reported only when the device has no mix channel at
        // firstChannel.
        bool muted = false;
    };
    // Clients address mixers by their position in mixerList; key is the stable identity that
    // subscriptions hold.
    struct Mixer
    {
        std::uint32_t key = 0;
        DeviceId device = 0;
        MixerSpec spec;
    };
    // The model is shared, so it stays alive while registered. uniqueId answers the private
    // property unless the endpoint spec reports its own.
    struct Device
    {
        std::shared_ptr<DeviceModel> model;
        std::uint64_t uniqueId = 0;
    };
    // fd is the serving connection's socket. mixer chooses whether key names a mixer or an
    // endpoint. activation matters only for endpoints and must equal the endpoint's current one
    // for notifications to reach the subscription.
    struct Subscription
    {
        int fd = -1;
        bool mixer = false;
        std::uint32_t key = 0;
        std::uint32_t activation = 0;
    };

    // Guards every field below, and all DeviceModel calls made from here happen under it.
    mutable std::mutex m;
    // listEndpoints reports in this insertion order; disabled endpoints stay in the list but are
    // hidden.
    std::vector<Endpoint> endpointList; // enumeration order
    // A mixer's position here is its client-visible id, so removing a device's mixers shifts the
    // ids of later ones.
    std::vector<Mixer> mixerList;       // mixer id order
    std::map<DeviceId, Device> devices;
    std::vector<Subscription> subscriptions;
    // Starts at 1, so no endpoint or mixer ever has key 0.
    std::uint32_t nextKey = 1;
    // Result of opOpenEnumerator; 0 (sOk) until setEnumeratorFailure injects another value.
    std::int32_t enumeratorFailure = 0;
    std::uint64_t enumerationCount = 0;
    std::uint64_t notificationCount = 0;

    // --- the model ----------------------------------------------------------------------

    Endpoint* findEndpoint(std::uint32_t key)
    {
        // Linear search; keys are unique, so the first match is the only one.
        for (auto& e : endpointList)
            if (e.key == key)
                return &e;
        return nullptr;
    }

    // An endpoint is usable only while enabled and only under the caller's activation number. An
    // interface obtained before a disable stays dead even after re-enabling, because the number
    // moved on.
    Endpoint* liveEndpoint(std::uint32_t key, std::uint32_t activation)
    {
        Endpoint* e = findEndpoint(key);
        return e != nullptr && e->enabled && e->activation == activation ? e : nullptr;
    }

    // Null for device 0 (foreign) and for a device that has been removed.
    DeviceModel* modelOf(DeviceId id) const
    {
        auto it = devices.find(id);
        return it == devices.end() ? nullptr : it->second.model.get();
    }

    // Each channel starts at 0 dB, or at maxDb when the range tops out below 0; maxDb -10 starts
    // every channel at -10. The id embeds the key, so no two endpoints share one.
    void addEndpointLocked(DeviceId device, const EndpointSpec& spec)
    {
        if (spec.channelCount == 0 || spec.channelCount > maxEndpointChannels)
            throw std::invalid_argument("an endpoint carries 1 to 64 channels");
        Endpoint e;
        e.key = nextKey++;
        e.device = device;
        e.id = "{0.0.0.00000000}.{zumo-sim-endpoint-" + std::to_string(e.key) + "}";
        e.spec = spec;
        e.levels.assign(spec.channelCount, std::min(0.0f, spec.maxDb));
        endpointList.push_back(std::move(e));
    }

    // The product name is cut to 31 characters so that copyText in listMixersLocked never
    // truncates it further.
    void addMixerLocked(DeviceId device, const MixerSpec& spec)
    {
        Mixer x;
        x.key = nextKey++;
        x.device = device;
        x.spec = spec;
        x.spec.productName = spec.productName.substr(0, mixerNameChars);
        mixerList.push_back(std::move(x));
    }

    // The device's gain of a channel: the mix, or the endpoint's own value past its end.
    float levelLocked(const Endpoint& e, std::uint32_t j) const
    {
        // playbackGain throws std::out_of_range for a channel outside the mix. That is caught
        // here, and the stored level is used instead.
        if (DeviceModel* model = modelOf(e.device))
        {
            try
            {
                return dbOfGainWord(model->playbackGain(int(e.spec.firstChannel + j)));
            }
            catch (const std::out_of_range&)
            {
            }
        }
        return e.levels[j];
    }

    // Only firstChannel's device mute stands for the whole endpoint. An endpoint on channels 2-3
    // with 2 unmuted and 3 muted reports unmuted.
    bool mutedLocked(const Endpoint& e) const
    {
        if (DeviceModel* model = modelOf(e.device))
        {
            try
            {
                return model->playbackMute(int(e.spec.firstChannel)) != 0;
            }
            catch (const std::out_of_range&)
            {
            }
        }
        return e.muted;
    }

    // Sets one device channel's gain; true when the gain word changed.
    bool setDeviceGainLocked(DeviceId device, std::uint32_t channel, float dB)
    {
        // Returns false for a foreign or removed device, for a channel outside the mix, and when
        // the rounded word is already in place; only then is nothing written.
        DeviceModel* model = modelOf(device);
        if (model == nullptr)
            return false;
        try
        {
            const std::uint32_t word = gainWordOfDb(dB);
            if (model->playbackGain(int(channel)) == word)
                return false;
            model->setPlaybackGain(int(channel), word);
            return true;
        }
        catch (const std::out_of_range&)
        {
            return false;
        }
    }

    // The 64-bit counter cannot wrap past first + count. The loop stops at the first channel out
    // of range, since later ones lie further past the mix. Returns true when any channel flipped.
    bool setDeviceMuteLocked(DeviceId device, std::uint32_t first, std::uint32_t count, bool muted)
    {
        DeviceModel* model = modelOf(device);
        if (model == nullptr)
            return false;
        bool changed = false;
        for (std::uint64_t c = first; c < std::uint64_t(first) + count; ++c)
        {
            try
            {
                if ((model->playbackMute(int(c)) != 0) != muted)
                {
                    model->setPlaybackMute(int(c), muted ? 1 : 0);
                    changed = true;
                }
            }
            catch (const std::out_of_range&)
            {
                break;
            }
        }
        return changed;
    }

    // True when what Windows shows changed.
    bool setLevelLocked(Endpoint& e, std::uint32_t j, float dB)
    {
        // The change is judged on the gain word, not the dB value. 0 dB and 0.000001 dB round to
        // the same word, so the second counts as no change and nothing is announced.
        if (DeviceModel* model = modelOf(e.device))
        {
            const int channel = int(e.spec.firstChannel + j);
            try
            {
                const std::uint32_t word = gainWordOfDb(dB);
                const bool changed = model->playbackGain(channel) != word;
                model->setPlaybackGain(channel, word);
                return changed;
            }
            catch (const std::out_of_range&)
            {
                // Past the device's mix: the endpoint keeps the level itself.
            }
        }
        // Outside the mix, the comparison is on the exact float.
        const bool changed = e.levels[j] != dB;
        e.levels[j] = dB;
        return changed;
    }

    bool setMuteLocked(Endpoint& e, bool muted)
    {
        // before reflects what clients saw. e.muted is always updated so it stays right if
        // firstChannel leaves the mix later. A flip on any other device channel of the range also
        // counts as a change.
        const bool before = mutedLocked(e);
        e.muted = muted;
        const bool deviceChanged =
            setDeviceMuteLocked(e.device, e.spec.firstChannel, e.spec.channelCount, muted);
        return before != muted || deviceChanged;
    }

    // --- announcing -----------------------------------------------------------------------

    void sendLocked(const Subscription& s, const std::vector<std::uint8_t>& packet)
    {
        // Never block on a client that does not read: its notification is dropped.
        if (::send(s.fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
            ssize_t(packet.size()))
            ++notificationCount;
    }

    // Builds one packet and sends it to each subscriber of this endpoint whose activation matches.
    // n{} zeroes every field, so masterVolume starts at 0 and context stays zero unless the client
    // sent one.
    void notifyEndpointLocked(const Endpoint& e, const std::uint8_t* context)
    {
        vw::Notification n{};
        n.magic = vw::notifyMagic;
        n.kind = vw::notifyEndpoint;
        if (context != nullptr)
            std::memcpy(n.context, context, 16);
        n.muted = mutedLocked(e) ? 1 : 0;
        n.channels = e.spec.channelCount;
        // Scalars: the place of each level within the endpoint's range.
        std::vector<float> scalars(e.spec.channelCount);
        const float span = e.spec.maxDb - e.spec.minDb;
        for (std::uint32_t j = 0; j < e.spec.channelCount; ++j)
        {
            // With minDb -60 and maxDb 0, a level of -15 dB gives (−15 + 60) / 60 = 0.75. An empty
            // or inverted range reports 1 for every channel.
            const float s = span > 0.0f ? (levelLocked(e, j) - e.spec.minDb) / span : 1.0f;
            scalars[j] = std::clamp(s, 0.0f, 1.0f);
            // masterVolume is the loudest channel's scalar.
            n.masterVolume = std::max(n.masterVolume, scalars[j]);
        }
        auto packet =
            simwire::makePacket(&n, sizeof n, scalars.data(), scalars.size() * sizeof(float));
        for (const auto& s : subscriptions)
            if (!s.mixer && s.key == e.key && s.activation == e.activation)
                sendLocked(s, packet);
    }

    // Carries only the message and control id, with no values, so a client must read the control
    // again to learn the new state.
    void notifyMixerLocked(const Mixer& x, std::uint32_t controlId)
    {
        vw::Notification n{};
        n.magic = vw::notifyMagic;
        n.kind = vw::notifyMixer;
        n.message = mmMixmControlChange;
        n.controlId = controlId;
        auto packet = simwire::makePacket(&n, sizeof n, nullptr, 0);
        for (const auto& s : subscriptions)
            if (s.mixer && s.key == x.key)
                sendLocked(s, packet);
    }

    // A change of the channels [first, first + count) of a device, made through `source`
    // (or through a mixer when null), reaches every endpoint and mixer that carries one.
    void announceLocked(DeviceId device, const Endpoint* source, std::uint32_t first,
                        std::uint32_t count, const std::uint8_t* context, bool mute)
    {
        // The source endpoint is always notified, even a foreign one. For device 5, a change of
        // channel 3 made through an endpoint on channels 2-3 also reaches an endpoint on channels
        // 0-3 and a mixer on channels 2-3. Disabled endpoints are skipped.
        for (const auto& e : endpointList)
        {
            if (!e.enabled)
                continue;
            const bool affected =
                &e == source || (device != 0 && e.device == device &&
                                 overlaps(e.spec.firstChannel, e.spec.channelCount, first, count));
            if (affected)
                notifyEndpointLocked(e, context);
        }
        // A foreign change stops here, so foreign mixers (device 0) are never notified.
        if (device == 0)
            return;
        for (const auto& x : mixerList)
            if (x.device == device &&
                overlaps(x.spec.firstChannel, x.spec.channelCount, first, count))
                notifyMixerLocked(x, mute ? muteControlId : volumeControlId);
    }

    // --- requests ---------------------------------------------------------------------------

    struct Outcome
    {
        // result is the HRESULT or MMRESULT the client sees, value one word of answer, and body
        // the records that follow the reply header.
        std::int32_t result = sOk;
        std::uint32_t value = 0;
        std::vector<std::uint8_t> body;
    };

    // False when the send fails, which makes serve end the connection.
    static bool sendReply(int fd, const Outcome& o)
    {
        vw::Reply r{vw::replyMagic, o.result, o.value, std::uint32_t(o.body.size())};
        auto packet = simwire::makePacket(&r, sizeof r, o.body.data(), o.body.size());
        return simwire::sendPacket(fd, packet, {});
    }

    // Copies the record's raw bytes in host layout, so T must be trivially copyable.
    template <typename T> static void append(std::vector<std::uint8_t>& body, const T& record)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
        body.insert(body.end(), bytes, bytes + sizeof record);
    }

    // The subscribe and open-mixer ops are absent because serve routes them to subscribeLocked;
    // any op not listed gets eInvalidArg.
    Outcome answerLocked(const vw::Request& rq)
    {
        using Handler = Outcome (Impl::*)(const vw::Request&);
        static constexpr std::pair<std::uint32_t, Handler> handlers[] = {
            {vw::opOpenEnumerator, &Impl::openEnumeratorLocked},
            {vw::opListEndpoints, &Impl::listEndpointsLocked},
            {vw::opGetProperty, &Impl::getPropertyLocked},
            {vw::opActivateVolume, &Impl::activateVolumeLocked},
            {vw::opGetState, &Impl::getStateLocked},
            {vw::opSetLevel, &Impl::setLevelRequestLocked},
            {vw::opSetMute, &Impl::setMuteRequestLocked},
            {vw::opListMixers, &Impl::listMixersLocked},
        };
        for (const auto& [op, handler] : handlers)
            if (op == rq.op)
                return (this->*handler)(rq);
        Outcome o;
        o.result = eInvalidArg;
        return o;
    }

    // The client's event context, when it sent one along with a change.
    static const std::uint8_t* contextOf(const vw::Request& rq)
    {
        // The pointer refers into rq, so it is valid only while rq lives.
        return (rq.flags & vw::flagContext) != 0 ? rq.context : nullptr;
    }

    Outcome openEnumeratorLocked(const vw::Request&)
    {
        Outcome o;
        o.result = enumeratorFailure;
        return o;
    }

    Outcome listEndpointsLocked(const vw::Request&)
    {
        Outcome o;
        // Counted on every listing, even one that yields no records.
        ++enumerationCount;
        for (const auto& e : endpointList)
        {
            if (!e.enabled)
                continue;
            vw::EndpointRecord r{};
            r.key = e.key;
            r.channels = e.spec.channelCount;
            copyText(r.id, sizeof r.id, e.id);
            copyText(r.name, sizeof r.name, e.spec.name);
            append(o.body, r);
        }
        // value is the number of records in body.
        o.value = std::uint32_t(o.body.size() / sizeof(vw::EndpointRecord));
        return o;
    }

    // Our driver's property: the device's unique id, first channel and channel count.
    Outcome getPropertyLocked(const vw::Request& rq)
    {
        // Checked in order: a missing or disabled endpoint gives deviceInvalidated; a foreign
        // endpoint or unknown set gives eSetNotFound; a nonzero property id or a non-get gives
        // eNotFound; under 16 reply bytes gives eInsufficientBuffer.
        Outcome o;
        const Endpoint* e = findEndpoint(rq.key);
        if (e == nullptr || !e->enabled)
            o.result = deviceInvalidated;
        else if (e->device == 0 || !isPrivatePropertySet(rq.propertySet))
            o.result = eSetNotFound; // another driver, or a set ours does not know
        else if (rq.value != 0 || rq.flags != ksPropertyTypeGet)
            o.result = eNotFound;
        else if (rq.replySize < 16)
            o.result = eInsufficientBuffer;
        else
        {
            const auto device = devices.find(e->device);
            // A nonzero reportedUniqueId in the spec wins; otherwise the registered device's id is
            // used, else 0.
            const std::uint64_t uid = e->spec.reportedUniqueId != 0 ? e->spec.reportedUniqueId
                                      : device != devices.end()     ? device->second.uniqueId
                                                                    : 0;
            // Unique id 0x0000000A00000001 with channels 2+2 gives the words 1, 10, 2, 2.
            const std::uint32_t words[4] = {std::uint32_t(uid), std::uint32_t(uid >> 32),
                                            e->spec.firstChannel, e->spec.channelCount};
            o.body.assign(reinterpret_cast<const std::uint8_t*>(words),
                          reinterpret_cast<const std::uint8_t*>(words) + sizeof words);
        }
        return o;
    }

    Outcome activateVolumeLocked(const vw::Request& rq)
    {
        // Changes nothing. The activation number returned is what each later state, level, mute or
        // subscribe call must send back.
        Outcome o;
        const Endpoint* e = findEndpoint(rq.key);
        if (e == nullptr || !e->enabled)
            o.result = deviceInvalidated;
        else
            o.value = e->activation;
        return o;
    }

    Outcome getStateLocked(const vw::Request& rq)
    {
        Outcome o;
        const Endpoint* e = liveEndpoint(rq.key, rq.activation);
        if (e == nullptr)
        {
            o.result = deviceInvalidated;
            return o;
        }
        // The body is this record followed by one float per channel, each read through
        // levelLocked.
        vw::StateRecord s{e->spec.channelCount, mutedLocked(*e) ? 1u : 0u, e->spec.minDb,
                          e->spec.maxDb, e->spec.stepDb};
        append(o.body, s);
        for (std::uint32_t j = 0; j < e->spec.channelCount; ++j)
            append(o.body, levelLocked(*e, j));
        return o;
    }

    Outcome setLevelRequestLocked(const vw::Request& rq)
    {
        // The range check is inclusive, and NaN or infinity is rejected. An unchanged level still
        // succeeds, only without an announcement, which covers the one device channel.
        Outcome o;
        Endpoint* e = liveEndpoint(rq.key, rq.activation);
        if (e == nullptr)
            o.result = deviceInvalidated;
        else if (rq.channel >= e->spec.channelCount || !std::isfinite(rq.level) ||
                 rq.level < e->spec.minDb || rq.level > e->spec.maxDb)
            o.result = eInvalidArg;
        else if (setLevelLocked(*e, rq.channel, rq.level))
            announceLocked(e->device, e, e->spec.firstChannel + rq.channel, 1, contextOf(rq),
                           false);
        return o;
    }

    Outcome setMuteRequestLocked(const vw::Request& rq)
    {
        // Unlike a level change, an unchanged mute answers sFalse.
        Outcome o;
        Endpoint* e = liveEndpoint(rq.key, rq.activation);
        if (e == nullptr)
            o.result = deviceInvalidated;
        else if (setMuteLocked(*e, rq.value != 0))
            announceLocked(e->device, e, e->spec.firstChannel, e->spec.channelCount, contextOf(rq),
                           true);
        else
            o.result = sFalse; // no change
        return o;
    }

    Outcome listMixersLocked(const vw::Request&)
    {
        Outcome o;
        // Lists every mixer, foreign ones included, with the same fixed caps. A mixer's position
        // in the reply is the id opOpenMixer takes.
        for (const auto& x : mixerList)
        {
            vw::MixerRecord r{};
            r.manufacturerId = 1; // MM_MICROSOFT: WDM audio names its mixers itself
            r.productId = 104;    // MM_MSFT_WDMAUDIO_MIXER
            r.driverVersion = 0x0500;
            copyText(r.productName, sizeof r.productName, x.spec.productName);
            r.support = 0;
            r.destinations = 1;
            append(o.body, r);
        }
        o.value = std::uint32_t(mixerList.size());
        return o;
    }

    // Removes every subscription registered on this socket.
    void dropSubscriptionsLocked(int fd)
    {
        subscriptions.erase(std::remove_if(subscriptions.begin(), subscriptions.end(),
                                           [fd](const Subscription& s) { return s.fd == fd; }),
                            subscriptions.end());
    }

    // Answers a subscribing request: registers the connection before the reply leaves, so
    // that every change after the client's call returns reaches it, and none before it.
    bool subscribeLocked(int fd, const vw::Request& rq, Outcome& o)
    {
        // An endpoint subscription needs a live activation and leaves result at sOk. A mixer id is
        // a list position, converted here to the mixer's key so that notifications follow that
        // mixer even when the list shifts later.
        Subscription s;
        s.fd = fd;
        if (rq.op == vw::opSubscribeEndpoint)
        {
            const Endpoint* e = liveEndpoint(rq.key, rq.activation);
            if (e == nullptr)
            {
                o.result = deviceInvalidated;
                return false;
            }
            s.key = e->key;
            s.activation = e->activation;
        }
        else
        {
            if (rq.key >= mixerList.size())
            {
                o.result = mmBadDeviceId;
                return false;
            }
            s.mixer = true;
            s.key = mixerList[rq.key].key;
            o.result = mmNoError;
        }
        subscriptions.push_back(s);
        return true;
    }
};

OsVolume::OsVolume() : impl(std::make_unique<Impl>()) {}
OsVolume::~OsVolume() = default;

// Pairs channels into stereo endpoints, with a last mono one for an odd count. For 5 channels and
// name "X" this gives "X Out 1-2", "X Out 3-4" and "X Out 5"; 0 channels gives none.
std::vector<OsVolume::EndpointSpec> OsVolume::defaultEndpoints(std::uint32_t playbackChannels,
                                                               const std::string& uniqueName)
{
    std::vector<EndpointSpec> specs;
    for (std::uint32_t first = 0; first < playbackChannels; first += 2)
    {
        EndpointSpec s;
        s.firstChannel = first;
        s.channelCount = std::min<std::uint32_t>(2, playbackChannels - first);
        s.name = uniqueName + " Out " + std::to_string(first + 1) +
                 (s.channelCount == 2 ? "-" + std::to_string(first + 2) : "");
        specs.push_back(s);
    }
    return specs;
}

// One mixer per default endpoint, with the same name and channels.
std::vector<OsVolume::MixerSpec> OsVolume::defaultMixers(std::uint32_t playbackChannels,
                                                         const std::string& uniqueName)
{
    std::vector<MixerSpec> specs;
    for (const auto& e : defaultEndpoints(playbackChannels, uniqueName))
        specs.push_back({e.name, e.firstChannel, e.channelCount});
    return specs;
}

// Registers the model under id, replacing any model already there. With withLayout, the default
// endpoints and mixers are appended with fresh keys.
void OsVolume::deviceArrived(DeviceId id, std::shared_ptr<DeviceModel> model,
                             std::uint64_t uniqueId, std::uint32_t playbackChannels,
                             const std::string& uniqueName, bool withLayout)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->devices[id] = Impl::Device{std::move(model), uniqueId};
    if (!withLayout)
        return;
    for (const auto& spec : defaultEndpoints(playbackChannels, uniqueName))
        impl->addEndpointLocked(id, spec);
    for (const auto& spec : defaultMixers(playbackChannels, uniqueName))
        impl->addMixerLocked(id, spec);
}

// Removes the model and all of its endpoints and mixers. Subscriptions to them stay registered but
// match no endpoint or mixer, so they receive nothing further.
void OsVolume::deviceRemoved(DeviceId id)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->devices.erase(id);
    auto& eps = impl->endpointList;
    eps.erase(
        std::remove_if(eps.begin(), eps.end(), [id](const auto& e) { return e.device == id; }),
        eps.end());
    auto& mxs = impl->mixerList;
    mxs.erase(
        std::remove_if(mxs.begin(), mxs.end(), [id](const auto& x) { return x.device == id; }),
        mxs.end());
}

// Replaces the device's endpoints with new ones under new keys. Interfaces still holding the old
// keys then get deviceInvalidated. Throws std::out_of_range for an unknown device.
void OsVolume::setEndpoints(DeviceId device, const std::vector<EndpointSpec>& specs)
{
    std::lock_guard<std::mutex> g(impl->m);
    if (impl->devices.count(device) == 0)
        throw std::out_of_range("no present device " + std::to_string(device));
    auto& eps = impl->endpointList;
    eps.erase(std::remove_if(eps.begin(), eps.end(),
                             [device](const auto& e) { return e.device == device; }),
              eps.end());
    for (const auto& spec : specs)
        impl->addEndpointLocked(device, spec);
}

// Replaces the device's mixers; the positions, and so the client ids, of every later mixer can
// change.
void OsVolume::setMixers(DeviceId device, const std::vector<MixerSpec>& specs)
{
    std::lock_guard<std::mutex> g(impl->m);
    if (impl->devices.count(device) == 0)
        throw std::out_of_range("no present device " + std::to_string(device));
    auto& mxs = impl->mixerList;
    mxs.erase(std::remove_if(mxs.begin(), mxs.end(),
                             [device](const auto& x) { return x.device == device; }),
              mxs.end());
    for (const auto& spec : specs)
        impl->addMixerLocked(device, spec);
}

std::uint32_t OsVolume::addEndpoint(DeviceId device, const EndpointSpec& spec)
{
    std::lock_guard<std::mutex> g(impl->m);
    if (impl->devices.count(device) == 0)
        throw std::out_of_range("no present device " + std::to_string(device));
    impl->addEndpointLocked(device, spec);
    // addEndpointLocked appends, so the new endpoint is last.
    return impl->endpointList.back().key;
}

// Device 0 has no model, so levels and mute stay in the endpoint and no device-channel change ever
// reaches it.
std::uint32_t OsVolume::addForeignEndpoint(const EndpointSpec& spec)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->addEndpointLocked(0, spec);
    return impl->endpointList.back().key;
}

std::uint32_t OsVolume::addForeignMixer(const MixerSpec& spec)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->addMixerLocked(0, spec);
    return impl->mixerList.back().key;
}

bool OsVolume::setEndpointEnabled(std::uint32_t key, bool enabled)
{
    std::lock_guard<std::mutex> g(impl->m);
    Impl::Endpoint* e = impl->findEndpoint(key);
    if (e == nullptr)
        return false;
    // Only a change from enabled to disabled bumps activation: disabling twice bumps it once, and
    // enabling never does.
    if (e->enabled && !enabled)
        ++e->activation;
    e->enabled = enabled;
    return true;
}

void OsVolume::setEnumeratorFailure(std::int32_t result)
{
    std::lock_guard<std::mutex> g(impl->m);
    impl->enumeratorFailure = result;
}

// Acts like a user moving a slider. The first enabled endpoint carrying the channel wins, and a dB
// value outside its range returns false without trying mixers. Otherwise the first mixer carrying
// the channel sets the device gain directly, with no range check. Returns false when neither
// carries the channel.
bool OsVolume::userSetVolume(DeviceId device, std::uint32_t channel, float dB)
{
    std::lock_guard<std::mutex> g(impl->m);
    for (auto& e : impl->endpointList)
    {
        if (e.device != device || !e.enabled ||
            !carries(e.spec.firstChannel, e.spec.channelCount, channel))
            continue;
        if (!std::isfinite(dB) || dB < e.spec.minDb || dB > e.spec.maxDb)
            return false;
        // The device channel becomes an index within the endpoint; channel 3 on an endpoint
        // starting at 2 is index 1.
        if (impl->setLevelLocked(e, channel - e.spec.firstChannel, dB))
            impl->announceLocked(device, &e, channel, 1, nullptr, false);
        return true;
    }
    for (const auto& x : impl->mixerList)
    {
        if (x.device != device || !carries(x.spec.firstChannel, x.spec.channelCount, channel))
            continue;
        // With no source endpoint, only the overlapping endpoints and mixers are notified.
        if (impl->setDeviceGainLocked(device, channel, dB))
            impl->announceLocked(device, nullptr, channel, 1, nullptr, false);
        return true;
    }
    return false;
}

// Mute covers the whole range of the endpoint or mixer found, not just the channel: channel 3 on
// an endpoint for 2-3 mutes both channels.
bool OsVolume::userSetMute(DeviceId device, std::uint32_t channel, bool muted)
{
    std::lock_guard<std::mutex> g(impl->m);
    for (auto& e : impl->endpointList)
    {
        if (e.device != device || !e.enabled ||
            !carries(e.spec.firstChannel, e.spec.channelCount, channel))
            continue;
        if (impl->setMuteLocked(e, muted))
            impl->announceLocked(device, &e, e.spec.firstChannel, e.spec.channelCount, nullptr,
                                 true);
        return true;
    }
    for (const auto& x : impl->mixerList)
    {
        if (x.device != device || !carries(x.spec.firstChannel, x.spec.channelCount, channel))
            continue;
        if (impl->setDeviceMuteLocked(device, x.spec.firstChannel, x.spec.channelCount, muted))
            impl->announceLocked(device, nullptr, x.spec.firstChannel, x.spec.channelCount, nullptr,
                                 true);
        return true;
    }
    return false;
}

std::vector<OsVolume::EndpointInfo> OsVolume::endpoints(DeviceId device) const
{
    std::lock_guard<std::mutex> g(impl->m);
    std::vector<EndpointInfo> out;
    for (const auto& e : impl->endpointList)
    {
        if (e.device != device)
            continue;
        // Disabled endpoints are listed too; subscribers counts only subscriptions under the
        // current activation.
        EndpointInfo info{e.key, e.device, e.id, e.spec, e.enabled, 0};
        for (const auto& s : impl->subscriptions)
            if (!s.mixer && s.key == e.key && s.activation == e.activation)
                ++info.subscribers;
        out.push_back(info);
    }
    return out;
}

std::vector<OsVolume::MixerInfo> OsVolume::mixers(DeviceId device) const
{
    std::lock_guard<std::mutex> g(impl->m);
    std::vector<MixerInfo> out;
    for (const auto& x : impl->mixerList)
    {
        if (x.device != device)
            continue;
        // openHandles counts the connections that opened this mixer and are still subscribed.
        MixerInfo info{x.key, x.device, x.spec, 0};
        for (const auto& s : impl->subscriptions)
            if (s.mixer && s.key == x.key)
                ++info.openHandles;
        out.push_back(info);
    }
    return out;
}

std::uint64_t OsVolume::enumerations() const
{
    std::lock_guard<std::mutex> g(impl->m);
    return impl->enumerationCount;
}

std::uint64_t OsVolume::notificationsSent() const
{
    std::lock_guard<std::mutex> g(impl->m);
    return impl->notificationCount;
}

std::string OsVolume::describe() const
{
    std::lock_guard<std::mutex> g(impl->m);
    std::ostringstream s;
    // Levels and mute come through levelLocked and mutedLocked, so they show the device's mix
    // where it exists.
    for (const auto& e : impl->endpointList)
    {
        s << "endpoint " << e.key << " device " << e.device << " channels " << e.spec.firstChannel
          << "+" << e.spec.channelCount << " " << (e.enabled ? "enabled" : "disabled") << " levels";
        for (std::uint32_t j = 0; j < e.spec.channelCount; ++j)
            s << " " << levelText(impl->levelLocked(e, j));
        int callbacks = 0;
        for (const auto& sub : impl->subscriptions)
            if (!sub.mixer && sub.key == e.key && sub.activation == e.activation)
                ++callbacks;
        s << " mute " << (impl->mutedLocked(e) ? 1 : 0) << " callbacks " << callbacks << " \""
          << e.spec.name << "\"\n";
    }
    // Mixers are numbered by position, the id clients use.
    for (std::size_t i = 0; i < impl->mixerList.size(); ++i)
    {
        const auto& x = impl->mixerList[i];
        int handles = 0;
        for (const auto& sub : impl->subscriptions)
            if (sub.mixer && sub.key == x.key)
                ++handles;
        s << "mixer " << i << " device " << x.device << " channels " << x.spec.firstChannel << "+"
          << x.spec.channelCount << " open " << handles << " \"" << x.spec.productName << "\"\n";
    }
    return s.str();
}

// Serves one connection until it closes, fails, or sends a malformed packet; serve never closes fd
// itself.
void OsVolume::serve(int fd)
{
    std::vector<std::uint8_t> packet;
    std::vector<int> fds;
    bool subscribed = false;
    // The first loop ends after a successful subscription; a failed one keeps the connection
    // answering requests.
    while (!subscribed && simwire::receivePacket(fd, packet, fds))
    {
        // Descriptors passed with a request are closed, since no request uses them.
        for (int f : fds)
            ::close(f);
        vw::Request rq;
        // A packet must be exactly one Request with the right magic, or the connection ends.
        if (packet.size() != sizeof rq)
            break;
        std::memcpy(&rq, packet.data(), sizeof rq);
        if (rq.magic != vw::requestMagic)
            break;

        Impl::Outcome o;
        bool sent;
        if (rq.op == vw::opSubscribeEndpoint || rq.op == vw::opOpenMixer)
        {
            // The reply is sent while m is held. Notifications are also sent under m, so the reply
            // reaches the client before any notification on this socket.
            std::lock_guard<std::mutex> g(impl->m);
            subscribed = impl->subscribeLocked(fd, rq, o);
            sent = Impl::sendReply(fd, o);
        }
        else
        {
            {
                // Plain requests release m before replying, so a slow client does not hold up
                // other connections.
                std::lock_guard<std::mutex> g(impl->m);
                o = impl->answerLocked(rq);
            }
            sent = Impl::sendReply(fd, o);
        }
        if (!sent)
            break;
    }
    // A subscribed connection only carries notifications now, until the client ends the
    // subscription (the reply is the last packet) or closes the connection.
    if (subscribed)
    {
        // Once subscribed, packets of the wrong size and any op but unsubscribe are ignored rather
        // than ending the connection.
        while (simwire::receivePacket(fd, packet, fds))
        {
            for (int f : fds)
                ::close(f);
            vw::Request rq;
            if (packet.size() != sizeof rq)
                continue;
            std::memcpy(&rq, packet.data(), sizeof rq);
            if (rq.magic != vw::requestMagic || rq.op != vw::opUnsubscribe)
                continue;
            std::lock_guard<std::mutex> g(impl->m);
            impl->dropSubscriptionsLocked(fd);
            // Sent under m after the drop, so no notification can follow this reply.
            Impl::sendReply(fd, Impl::Outcome{});
            return;
        }
    }
    // Every other exit also drops this socket's subscriptions, so no later notification goes to
    // this descriptor number.
    std::lock_guard<std::mutex> g(impl->m);
    impl->dropSubscriptionsLocked(fd);
}
} // namespace sim
