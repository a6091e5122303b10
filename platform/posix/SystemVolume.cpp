// Windows' volume through the simulated driver's OS-volume service: a device enumerator
// keeps one connection for its requests, shared by the endpoints and volumes made from
// it; each registered callback and each open mixer has a connection of its own, read by a
// thread that plays the audio service's thread (callbacks) or posts the mixer's messages
// to its callback window.
#include "platform/SystemVolume.h"

#include "simdriver/wire/VolumeWire.h"
#include "simdriver/wire/Wire.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform
{
namespace
{
namespace vw = simwire::volume;
using coreaudio::HResult;

// The audio service is not running (the simulated driver is gone).
constexpr HResult serviceNotRunning = static_cast<HResult>(0x88890010);

int connectService()
{
    return simwire::connectTo(simwire::runtimePath(vw::socketName));
}

// The brace-initialised request leaves every field the caller does not set at zero, so flags,
// channel and context stay empty unless a method fills them; key and activation default to 0 for
// requests that address no endpoint.
vw::Request makeRequest(std::uint32_t op, std::uint32_t key = 0, std::uint32_t activation = 0)
{
    vw::Request rq{};
    rq.magic = vw::requestMagic;
    rq.op = op;
    rq.key = key;
    rq.activation = activation;
    return rq;
}

struct Answer
{
    std::int32_t result = 0;
    std::uint32_t value = 0;
    std::vector<std::uint8_t> body;
};

// One request and its reply; false when the service is gone or answers nonsense.
bool exchange(int fd, const vw::Request& rq, Answer& answer)
{
    std::vector<std::uint8_t> reply;
    std::vector<int> fds;
    // Each request is one packet and its reply one packet; any descriptors passed along with the
    // reply are not used here, so they are closed at once rather than kept open.
    if (!simwire::sendPacket(fd, &rq, sizeof rq) || !simwire::receivePacket(fd, reply, fds))
        return false;
    for (int f : fds)
        ::close(f);
    vw::Reply header;
    // A reply shorter than its header, with the wrong magic, or whose length differs from header
    // plus bodySize by even one byte is rejected as a whole; a header announcing 8 body bytes must
    // arrive as exactly sizeof header + 8 bytes.
    if (reply.size() < sizeof header)
        return false;
    std::memcpy(&header, reply.data(), sizeof header);
    if (header.magic != vw::replyMagic || reply.size() != sizeof header + header.bodySize)
        return false;
    answer.result = header.result;
    answer.value = header.value;
    // The body is everything after the header, possibly empty; result and value are copied as
    // sent, so a nonzero result still counts as a successful exchange.
    answer.body.assign(reply.begin() + sizeof header, reply.end());
    return true;
}

void putGuid(std::uint8_t to[16], const Guid& guid)
{
    // The 16 bytes of the Guid go onto the wire in their in-memory layout, with no byte-order
    // conversion.
    std::memcpy(to, &guid, 16);
}

// The requests of one enumerator and everything made from it, one at a time.
class ServiceConnection
{
public:
    // Takes ownership of the socket: the destructor closes it, and copying is deleted so only one
    // object ever closes it.
    explicit ServiceConnection(int socket) : fd(socket) {}
    ~ServiceConnection() { ::close(fd); }
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    // Holding the mutex across the whole exchange keeps each request paired with its reply when
    // several endpoints and volumes use this socket from different threads.
    Answer call(const vw::Request& rq)
    {
        std::lock_guard<std::mutex> oneAtATime(mutex);
        Answer answer;
        if (!exchange(fd, rq, answer))
            answer.result = serviceNotRunning;
        return answer;
    }

private:
    int fd;
    std::mutex mutex;
};

// A connection that, once subscribed, only brings notifications; a thread hands each to
// `deliver` until the subscription is deleted.
class Subscription
{
public:
    using Deliver = std::function<void(const vw::Notification&, const std::vector<float>&)>;

    // The service's result for the subscribing request (serviceNotRunning when there is
    // no service); `subscription` is set only when it is 0.
    static std::int32_t start(const vw::Request& rq, Deliver deliver,
                              std::unique_ptr<Subscription>& subscription)
    {
        // The subscribing request runs on a socket of its own, because after a successful answer
        // that socket carries only notifications and cannot serve ordinary calls.
        const int fd = connectService();
        if (fd < 0)
            return serviceNotRunning;
        Answer answer;
        if (!exchange(fd, rq, answer))
        {
            ::close(fd);
            return serviceNotRunning;
        }
        // On a nonzero answer the socket is closed and the service's own code is passed back,
        // leaving subscription untouched.
        if (answer.result != 0)
        {
            ::close(fd);
            return answer.result;
        }
        // The reader thread starts inside the constructor, so deliver may already run before start
        // returns.
        subscription.reset(new Subscription(fd, std::move(deliver)));
        return 0;
    }

    // Ends the subscription: once this returns, the service has dropped it and no
    // delivery runs or follows.
    ~Subscription()
    {
        // The service answers the unsubscribe with a reply packet, which the reader takes as its
        // end; only when sending fails is the socket shut down so that receivePacket fails
        // instead.
        const auto rq = makeRequest(vw::opUnsubscribe);
        if (!simwire::sendPacket(fd, &rq, sizeof rq))
            ::shutdown(fd, SHUT_RDWR); // the service is gone: wake the reader
        // Joining before close keeps the descriptor valid for the reader's whole life, and leaves
        // no delivery running once the destructor returns.
        if (reader.joinable())
            reader.join();
        ::close(fd);
    }

private:
    Subscription(int socket, Deliver d) : fd(socket), deliver(std::move(d))
    {
        // fd and deliver are initialised before the thread is started, so read sees both.
        reader = std::thread([this] { read(); });
    }

    void read()
    {
        std::vector<std::uint8_t> packet;
        std::vector<int> fds;
        while (simwire::receivePacket(fd, packet, fds))
        {
            for (int f : fds)
                ::close(f);
            vw::Reply reply;
            // A packet opening with the reply magic is the answer to the unsubscribe, not a
            // notification; packets too short or with neither magic are skipped and reading goes
            // on.
            if (packet.size() >= sizeof reply)
            {
                std::memcpy(&reply, packet.data(), sizeof reply);
                if (reply.magic == vw::replyMagic)
                    return; // the end of the subscription
            }
            vw::Notification n;
            if (packet.size() < sizeof n)
                continue;
            std::memcpy(&n, packet.data(), sizeof n);
            if (n.magic != vw::notifyMagic)
                continue;
            // Whatever follows the notification header is read as floats, with odd trailing bytes
            // dropped; 13 bytes after it give 3 values.
            std::vector<float> values((packet.size() - sizeof n) / sizeof(float));
            if (!values.empty())
                std::memcpy(values.data(), packet.data() + sizeof n, values.size() * sizeof(float));
            // deliver runs on this reader thread, one notification at a time, in the order the
            // packets arrived.
            deliver(n, values);
        }
    }

    int fd;
    Deliver deliver;
    std::thread reader;
};

//==============================================================================
class SimEndpointVolume : public coreaudio::EndpointVolume
{
public:
    // activationNumber is the value the service returned when this volume was activated; every
    // request sent from here carries it along with the endpoint key.
    SimEndpointVolume(std::shared_ptr<ServiceConnection> c, std::uint32_t endpointKey,
                      std::uint32_t activationNumber)
        : connection(std::move(c)), key(endpointKey), activation(activationNumber)
    {
    }

    ~SimEndpointVolume() override
    {
        // Callbacks still registered are let go as Windows does when the last reference
        // to the volume goes.
        std::vector<Registration> left;
        {
            std::lock_guard<std::mutex> g(mutex);
            // The list is taken out and emptied under the lock, but the subscriptions are ended
            // outside it, since each reset waits for its reader thread.
            left.swap(registrations);
        }
        for (auto& r : left)
        {
            r.subscription.reset();
            // Each registration held one reference taken in registerControlChangeNotify, released
            // only after its reader has stopped.
            r.callback->Release();
        }
    }

    HResult registerControlChangeNotify(coreaudio::IAudioEndpointVolumeCallback* callback) override
    {
        if (callback == nullptr)
            return com::ePointer;
        std::unique_ptr<Subscription> subscription;
        const auto rq = makeRequest(vw::opSubscribeEndpoint, key, activation);
        // The lambda captures the bare pointer; it stays valid because of the AddRef below and
        // because Release comes only after the subscription has been reset.
        const HResult result = Subscription::start(
            rq,
            [callback](const vw::Notification& n, const std::vector<float>& volumes)
            {
                // AUDIO_VOLUME_NOTIFICATION_DATA with its channel volumes behind it.
                const std::size_t channels = std::max<std::size_t>(volumes.size(), 1);
                // The size counts the first channel volume as part of the structure, so room for
                // at least one float is allocated; with 2 volumes that is the structure plus 4
                // bytes, while with none data->channels still reports 0.
                std::vector<std::uint8_t> memory(sizeof(coreaudio::AudioVolumeNotificationData) +
                                                 (channels - 1) * sizeof(float));
                auto* data =
                    reinterpret_cast<coreaudio::AudioVolumeNotificationData*>(memory.data());
                std::memcpy(&data->eventContext, n.context, 16);
                data->muted = n.muted != 0 ? 1 : 0;
                data->masterVolume = n.masterVolume;
                data->channels = std::uint32_t(volumes.size());
                std::copy(volumes.begin(), volumes.end(), data->channelVolumes);
                callback->OnNotify(data);
            },
            subscription);
        // A failed subscription returns the service's code or serviceNotRunning, and the callback
        // gets no reference.
        if (result != 0)
            return result;
        callback->AddRef();
        std::lock_guard<std::mutex> g(mutex);
        // The same callback may be registered more than once; each registration is its own entry
        // with its own subscription and reference.
        registrations.push_back({callback, std::move(subscription)});
        return com::sOk;
    }

    HResult
    unregisterControlChangeNotify(coreaudio::IAudioEndpointVolumeCallback* callback) override
    {
        if (callback == nullptr)
            return com::ePointer;
        Registration found;
        {
            std::lock_guard<std::mutex> g(mutex);
            auto it =
                std::find_if(registrations.begin(), registrations.end(),
                             [callback](const Registration& r) { return r.callback == callback; });
            // Only the first entry holding this pointer is removed, so a callback registered twice
            // needs two unregistrations; an unknown callback gives eInvalidArg.
            if (it == registrations.end())
                return com::eInvalidArg;
            found = std::move(*it);
            registrations.erase(it);
        }
        found.subscription.reset(); // joins: no call of the callback runs past here
        callback->Release();
        return com::sOk;
    }

    // channel and dB are sent as given; the service judges them and its result is returned
    // unchanged. A null context sends no flag and leaves the context bytes zero.
    HResult setChannelVolumeLevel(std::uint32_t channel, float dB, const Guid* context) override
    {
        auto rq = makeRequest(vw::opSetLevel, key, activation);
        rq.channel = channel;
        rq.level = dB;
        if (context != nullptr)
        {
            rq.flags = vw::flagContext;
            putGuid(rq.context, *context);
        }
        return connection->call(rq).result;
    }

    // Each getter fetches the whole state anew over the shared connection; nothing is cached
    // between calls.
    HResult getChannelVolumeLevel(std::uint32_t channel, float& dB) override
    {
        std::vector<float> levels;
        vw::StateRecord state{};
        const HResult result = getState(state, levels);
        if (result != 0)
            return result;
        // channel is checked against the levels the service reported, so channel 2 of a
        // two-channel endpoint gives eInvalidArg.
        if (channel >= levels.size())
            return com::eInvalidArg;
        dB = levels[channel];
        return com::sOk;
    }

    HResult setMute(bool muted, const Guid* context) override
    {
        auto rq = makeRequest(vw::opSetMute, key, activation);
        rq.value = muted ? 1 : 0;
        if (context != nullptr)
        {
            rq.flags = vw::flagContext;
            putGuid(rq.context, *context);
        }
        return connection->call(rq).result;
    }

    HResult getMute(bool& muted) override
    {
        std::vector<float> levels;
        vw::StateRecord state{};
        const HResult result = getState(state, levels);
        // The output argument is written only on success and keeps its old value otherwise.
        if (result == 0)
            muted = state.muted != 0;
        return result;
    }

    HResult getChannelCount(std::uint32_t& count) override
    {
        std::vector<float> levels;
        vw::StateRecord state{};
        const HResult result = getState(state, levels);
        if (result == 0)
            count = state.channels;
        return result;
    }

    HResult getVolumeRange(float& minDb, float& maxDb, float& stepDb) override
    {
        std::vector<float> levels;
        vw::StateRecord state{};
        const HResult result = getState(state, levels);
        if (result == 0)
        {
            minDb = state.minDb;
            maxDb = state.maxDb;
            stepDb = state.stepDb;
        }
        return result;
    }

private:
    struct Registration
    {
        coreaudio::IAudioEndpointVolumeCallback* callback = nullptr;
        std::unique_ptr<Subscription> subscription;
    };

    // The body is a StateRecord followed by exactly channels floats; for two channels it must be
    // sizeof state + 8 bytes, and any other length gives eFail.
    HResult getState(vw::StateRecord& state, std::vector<float>& levels)
    {
        const Answer a = connection->call(makeRequest(vw::opGetState, key, activation));
        if (a.result != 0)
            return a.result;
        if (a.body.size() < sizeof state)
            return coreaudio::eFail;
        std::memcpy(&state, a.body.data(), sizeof state);
        if (a.body.size() != sizeof state + std::size_t{state.channels} * sizeof(float))
            return coreaudio::eFail;
        levels.resize(state.channels);
        if (state.channels > 0)
            std::memcpy(levels.data(), a.body.data() + sizeof state, levels.size() * sizeof(float));
        return com::sOk;
    }

    std::shared_ptr<ServiceConnection> connection;
    std::uint32_t key;
    std::uint32_t activation;
    std::mutex mutex;
    std::vector<Registration> registrations;
};

class SimEndpoint : public coreaudio::Endpoint
{
public:
    SimEndpoint(std::shared_ptr<ServiceConnection> c, std::uint32_t endpointKey, std::string idText)
        : connection(std::move(c)), key(endpointKey), id(std::move(idText))
    {
    }

    std::string getId() const override { return id; }

    HResult getDriverProperty(const Guid& propertySet, std::uint32_t propertyId,
                              std::uint32_t flags, void* reply, std::uint32_t replySize,
                              std::uint32_t& returned) override
    {
        // A null buffer is allowed only with replySize 0, which asks for the property without
        // copying any of it.
        if (reply == nullptr && replySize != 0)
            return com::ePointer;
        auto rq = makeRequest(vw::opGetProperty, key);
        putGuid(rq.propertySet, propertySet);
        rq.value = propertyId;
        rq.flags = flags;
        // replySize travels with the request and also caps the copy below; for a 12-byte body and
        // replySize 8, returned is 8 and only 8 bytes are written.
        rq.replySize = replySize;
        const Answer a = connection->call(rq);
        // On failure returned is left as it was.
        if (a.result != 0)
            return a.result;
        returned = std::uint32_t(std::min<std::size_t>(a.body.size(), replySize));
        if (returned > 0)
            std::memcpy(reply, a.body.data(), returned);
        return com::sOk;
    }

    HResult activateVolume(std::unique_ptr<coreaudio::EndpointVolume>& volume) override
    {
        // The answer's value is the activation number the new volume sends with each of its
        // requests; the volume shares this endpoint's connection.
        const Answer a = connection->call(makeRequest(vw::opActivateVolume, key));
        if (a.result != 0)
            return a.result;
        volume = std::make_unique<SimEndpointVolume>(connection, key, a.value);
        return com::sOk;
    }

private:
    std::shared_ptr<ServiceConnection> connection;
    std::uint32_t key;
    std::string id;
};

class SimDeviceEnumerator : public coreaudio::DeviceEnumerator
{
public:
    explicit SimDeviceEnumerator(std::shared_ptr<ServiceConnection> c) : connection(std::move(c)) {}

    HResult
    enumActiveRenderEndpoints(std::vector<std::unique_ptr<coreaudio::Endpoint>>& endpoints) override
    {
        // The body is a packed array of EndpointRecord; integer division drops any trailing
        // partial record.
        const Answer a = connection->call(makeRequest(vw::opListEndpoints));
        if (a.result != 0)
            return a.result;
        // endpoints is cleared only after a successful answer, so a failed call leaves the
        // caller's list as it was.
        endpoints.clear();
        const std::size_t count = a.body.size() / sizeof(vw::EndpointRecord);
        for (std::size_t i = 0; i < count; ++i)
        {
            vw::EndpointRecord r;
            std::memcpy(&r, a.body.data() + i * sizeof r, sizeof r);
            // The last byte of id is forced to 0 so the string built from it ends inside the
            // record even when the service filled it completely.
            r.id[sizeof r.id - 1] = 0;
            endpoints.push_back(std::make_unique<SimEndpoint>(connection, r.key, r.id));
        }
        return com::sOk;
    }

private:
    std::shared_ptr<ServiceConnection> connection;
};

//==============================================================================
// Open mixer handles: what mixerClose accepts.
struct OpenMixer
{
    // The subscription is the mixer's connection; deleting the OpenMixer ends it and joins its
    // reader.
    std::unique_ptr<Subscription> subscription;
};

// Guards the set of open handles, which mixerOpen fills and mixerClose checks.
std::mutex mixersMutex;
std::set<OpenMixer*>& openMixers()
{
    // The set is reached through a pointer that is never deleted, so it stays usable during static
    // destruction.
    static auto* mixers = new std::set<OpenMixer*>;
    return *mixers;
}

// The mixer records in mixer id order; false when there is no service.
bool listMixers(std::vector<vw::MixerRecord>& mixers)
{
    const int fd = connectService();
    if (fd < 0)
        return false;
    Answer a;
    // ok needs both a good exchange and a zero result; the socket is closed in either case before
    // the check.
    const bool ok = exchange(fd, makeRequest(vw::opListMixers), a) && a.result == 0;
    ::close(fd);
    if (!ok)
        return false;
    // Trailing bytes short of a whole MixerRecord are dropped.
    mixers.resize(a.body.size() / sizeof(vw::MixerRecord));
    if (!mixers.empty())
        std::memcpy(mixers.data(), a.body.data(), mixers.size() * sizeof(vw::MixerRecord));
    return true;
}
} // namespace

namespace coreaudio
{
HResult initializeCom()
{
    return com::sOk; // nothing to set up here
}

void uninitializeCom() {}

// A missing socket reports regdbEClassNotReg; a connection that opens but refuses opOpenEnumerator
// returns the service's code, and the connection is destroyed on the way out.
HResult DeviceEnumerator::create(std::unique_ptr<DeviceEnumerator>& enumerator)
{
    const int fd = connectService();
    if (fd < 0)
        return regdbEClassNotReg;
    auto connection = std::make_shared<ServiceConnection>(fd);
    const HResult result = connection->call(makeRequest(vw::opOpenEnumerator)).result;
    if (result != 0)
        return result;
    enumerator = std::make_unique<SimDeviceEnumerator>(std::move(connection));
    return com::sOk;
}
} // namespace coreaudio

std::uint32_t mixerGetNumDevs()
{
    std::vector<vw::MixerRecord> mixers;
    // With no service the count is 0 rather than an error.
    return listMixers(mixers) ? std::uint32_t(mixers.size()) : 0;
}

MmResult mixerGetDevCaps(std::uint32_t mixerId, MixerCaps* caps, std::uint32_t size)
{
    if (caps == nullptr)
        return mmsyserrInvalParam;
    std::vector<vw::MixerRecord> mixers;
    if (!listMixers(mixers))
        return mmsyserrError;
    // mixerId indexes the list in the order the service returned it, so any id at or past its
    // length is a bad device id.
    if (mixerId >= mixers.size())
        return mmsyserrBadDeviceId;
    const vw::MixerRecord& r = mixers[mixerId];
    MixerCaps full{};
    full.manufacturerId = r.manufacturerId;
    full.productId = r.productId;
    full.driverVersion = r.driverVersion;
    std::memcpy(full.productName, r.productName, sizeof full.productName);
    // productName is cut to fit and always terminated.
    full.productName[sizeof full.productName - 1] = 0;
    full.support = r.support;
    full.destinations = r.destinations;
    // As winmm does: as much of the structure as the caller's size holds.
    std::memcpy(caps, &full, std::min<std::size_t>(size, sizeof full));
    // A size of 0 copies nothing and still reports success.
    return mmsyserrNoError;
}

MmResult mixerOpen(MixerHandle* handle, std::uint32_t mixerId, WindowHandle callback,
                   std::uintptr_t instance, std::uint32_t flags)
{
    (void)instance; // only callback functions receive it
    if (handle == nullptr)
        return mmsyserrInvalParam;
    // Only window callbacks are served; with other flags the subscription is still made but
    // nothing is passed on.
    const bool toWindow = (flags & callbackWindow) != 0;
    if (toWindow && callback == nullptr)
        return mmsyserrInvalParam;

    auto mixer = std::make_unique<OpenMixer>();
    // raw is taken before the subscription exists; it becomes the handle and the WPARAM of each
    // posted message.
    OpenMixer* raw = mixer.get();
    const std::int32_t result = Subscription::start(
        makeRequest(vw::opOpenMixer, mixerId),
        [raw, toWindow, callback](const vw::Notification& n, const std::vector<float>&)
        {
            // Only mixer notifications are posted, with the message number and control id as the
            // service sent them.
            if (toWindow && n.kind == vw::notifyMixer)
                postMessage(callback, n.message, reinterpret_cast<WParam>(raw),
                            static_cast<LParam>(n.controlId));
        },
        mixer->subscription);
    // On failure mixer is destroyed here with no subscription and handle is left unwritten;
    // serviceNotRunning becomes mmsyserrError, and any other service code is returned as an
    // MmResult.
    if (result != 0)
        return result == serviceNotRunning ? mmsyserrError : MmResult(result);
    {
        std::lock_guard<std::mutex> g(mixersMutex);
        // The handle is recorded before it is handed out, so a mixerClose with it finds it.
        openMixers().insert(raw);
    }
    *handle = mixer.release();
    return mmsyserrNoError;
}

MmResult mixerClose(MixerHandle handle)
{
    // The handle is only compared against the set before use, so one never opened or already
    // closed gives mmsyserrInvalHandle without being dereferenced.
    auto* mixer = static_cast<OpenMixer*>(handle);
    {
        std::lock_guard<std::mutex> g(mixersMutex);
        if (openMixers().erase(mixer) == 0)
            return mmsyserrInvalHandle;
    }
    // delete runs after the lock is released, so waiting for the reader does not hold up other
    // opens and closes.
    delete mixer; // joins its reader: nothing is posted for it any more
    return mmsyserrNoError;
}
} // namespace platform
