// The text commands of the control socket (zumo-simctl): one command per packet, each word
// ended by a line feed (the last one's may be left out), so that a word may be empty or hold
// spaces; typed by hand, with no line feed, words are separated by blanks. The reply starts
// with "ok" or "error".
#include "simdriver/DeviceModel.h"
#include "simdriver/OsVolume.h"
#include "simdriver/ProtocolCheck.h"
#include "simdriver/SimDriver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace sim
{
namespace
{
// Line feeds end the words (zumo-simctl ends every word with one), so an empty word stays
// in its place and is refused where it stands rather than moving the rest up.
std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    const bool byLine = line.find('\n') != std::string::npos;
    std::string word;
    std::istringstream in(line);
    if (byLine)
    {
        while (std::getline(in, word, '\n'))
            words.push_back(word);
    }
    else
    {
        while (in >> word)
            words.push_back(word);
    }
    return words;
}

std::invalid_argument badNumber(const std::string& text)
{
    return std::invalid_argument("bad number " + text);
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The whole word as an unsigned number up to `max`: decimal digits for base 10, hex digits
// for base 16 (perhaps after 0x), for base 0 decimal digits or hex ones after 0x. Anything else, an
// empty word, a blank, a sign or a number too long for any type included, is a bad number: the
// library's conversions alone would skip leading blanks and take a sign.
unsigned long long unsignedNumber(const std::string& text, int base, unsigned long long max)
{
    const bool prefixed =
        base != 10 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const int radix = base == 16 || prefixed ? 16 : 10;
    const std::string digits = prefixed ? text.substr(2) : text;
    bool valid = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                radix == 16 ? isHexDigit : isDecimalDigit);
    unsigned long long v = 0;
    if (valid)
    {
        try
        {
            v = std::stoull(digits, nullptr, radix);
        }
        catch (const std::out_of_range&)
        {
            valid = false;
        }
    }
    if (!valid || v > max)
        throw badNumber(text);
    return v;
}

std::uint32_t number(const std::string& text)
{
    return std::uint32_t(unsignedNumber(text, 0, 0xFFFFFFFFull));
}

// As number(), with a minus allowed, within an int.
int signedNumber(const std::string& text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const auto limit = static_cast<unsigned long long>(std::numeric_limits<int>::max());
    unsigned long long magnitude = 0;
    try
    {
        magnitude =
            unsignedNumber(negative ? text.substr(1) : text, 0, negative ? limit + 1 : limit);
    }
    catch (const std::invalid_argument&)
    {
        throw badNumber(text);
    }
    return negative ? int(-static_cast<long long>(magnitude)) : int(magnitude);
}

// A finite decimal number: digits with an optional minus, fraction and exponent; no blanks,
// no plus, no hex, no infinity or NaN.
float floatNumber(const std::string& text)
{
    std::size_t used = 0;
    float v = 0;
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    const bool decimal = text.size() > first &&
                         (isDecimalDigit(text[first]) || text[first] == '.') &&
                         text.find_first_of("xX") == std::string::npos;
    try
    {
        if (decimal)
            v = std::stof(text, &used);
    }
    catch (const std::logic_error&)
    {
        used = 0;
    }
    if (used == 0 || used != text.size() || !std::isfinite(v))
        throw badNumber(text);
    return v;
}

// key=value options after the positional words.
struct Options
{
    std::vector<std::string> flags;
    std::vector<std::pair<std::string, std::string>> values;

    const std::string* get(const std::string& key) const
    {
        for (const auto& [k, v] : values)
            if (k == key)
                return &v;
        return nullptr;
    }
    bool has(const std::string& flag) const
    {
        for (const auto& f : flags)
            if (f == flag)
                return true;
        return false;
    }
};

Options parseOptions(const std::vector<std::string>& words, std::size_t from)
{
    Options o;
    for (std::size_t i = from; i < words.size(); ++i)
    {
        if (words[i].empty())
            throw std::invalid_argument("empty word");
        const auto eq = words[i].find('=');
        if (eq == std::string::npos)
            o.flags.push_back(words[i]);
        else
            o.values.emplace_back(words[i].substr(0, eq), words[i].substr(eq + 1));
    }
    return o;
}

Fault::Kind faultKind(const std::string& name)
{
    static const std::pair<const char*, Fault::Kind> kinds[] = {
        {"fail", Fault::Kind::callFails},         {"timeout", Fault::Kind::driverTimeout},
        {"busy", Fault::Kind::driverBusy},        {"status", Fault::Kind::otherStatus},
        {"device-busy", Fault::Kind::deviceBusy}, {"refuse", Fault::Kind::deviceRefusal},
        {"short", Fault::Kind::shortReply},       {"delay", Fault::Kind::delay},
        {"unplug", Fault::Kind::unplug},          {"fewer-words", Fault::Kind::fewerWords},
        {"claim-words", Fault::Kind::claimWords},
    };
    for (const auto& [n, k] : kinds)
        if (name == n)
            return k;
    throw std::invalid_argument("unknown fault " + name +
                                " (fail timeout busy status device-busy refuse short delay "
                                "unplug fewer-words claim-words)");
}

FaultTarget faultTarget(const std::string& text)
{
    if (text == "any")
        return FaultTarget::anyRequest();
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "ioctl")
        return FaultTarget::control(number(arg.rfind("0x", 0) == 0 ? arg : "0x" + arg));
    if (kind == "request")
        return FaultTarget::request(number(arg));
    if (kind == "command")
    {
        const auto dot = arg.find('.');
        if (dot == std::string::npos)
            throw std::invalid_argument("target command:CAT.CMD");
        return FaultTarget::hwCommand(number(arg.substr(0, dot)), number(arg.substr(dot + 1)));
    }
    throw std::invalid_argument("unknown target " + text);
}

std::uint32_t eventCode(const std::string& name)
{
    static const std::pair<const char*, std::uint32_t> events[] = {
        {"arrival", 0x8000},        {"query-remove", 0x8001},    {"query-remove-failed", 0x8002},
        {"remove-pending", 0x8003}, {"remove-complete", 0x8004},
    };
    for (const auto& [n, code] : events)
        if (name == n)
            return code;
    throw std::invalid_argument("unknown event " + name);
}

const char* helpText = "ok commands:\n"
                       "plug PROFILE [name=TEXT] [uid=HEX] [arm=VERSION] [dsp=VERSION] "
                       "[fpga=VERSION] [quiet]\n"
                       "firmware ID [arm=VERSION] [dsp=VERSION] [fpga=VERSION]   (VERSION: "
                       "5.7.3 or 0x0507030e)\n"
                       "unplug ID [quiet]\n"
                       "event ID arrival|query-remove|query-remove-failed|remove-pending|"
                       "remove-complete [name=TEXT]\n"
                       "list\nprofiles\n"
                       "meter ID out|in INDEX VALUE\n"
                       "status ID HEXBITS\n"
                       "fault ID KIND [value=N] [target=any|ioctl:HEX|request:N|command:CAT.CMD] "
                       "[count=N] [ms=N]\n"
                       "clear-faults ID\nstrict on|off\nviolations\ndump ID\n"
                       "log [N]   (the last N requests, default 50, with the process that sent "
                       "each)\n"
                       "os-volume ID CHANNEL DB   (the user changes the Windows volume)\n"
                       "os-mute ID CHANNEL 0|1\n"
                       "os-list\n"
                       "os-endpoint KEY enable|disable\n"
                       "os-foreign endpoint|mixer NAME [channels=N]\n"
                       "quit";

// Whether `word` is one of `options`: blank-separated, "key=" for an option with a value,
// a bare word for a flag.
bool takesOption(const char* options, const std::string& word)
{
    const auto eq = word.find('=');
    const std::string wanted = eq == std::string::npos ? word : word.substr(0, eq + 1);
    std::istringstream in(options);
    for (std::string option; in >> option;)
        if (option == wanted)
            return true;
    return false;
}

// The words of one command, with the checks every command makes of them.
struct Command
{
    const std::vector<std::string>& words;
    std::size_t positional; // words after the name that are not options, optional ones included
    const char* options;    // what may follow them (see takesOption)

    const std::string& name() const { return words[0]; }
    void need(std::size_t n) const
    {
        if (words.size() < n)
            throw std::invalid_argument("too few arguments for " + name());
    }
    // The options after the positional words; throws for an empty word or one the command
    // does not take. Every handler calls it before it changes anything.
    Options rest() const
    {
        for (std::size_t i = positional + 1; i < words.size(); ++i)
            if (!words[i].empty() && !takesOption(options, words[i]))
                throw std::invalid_argument("unexpected word " + words[i]);
        return parseOptions(words, positional + 1);
    }
    DeviceId device() const
    {
        need(2);
        const std::uint32_t id = number(words[1]);
        if (id > std::uint32_t(std::numeric_limits<DeviceId>::max()))
            throw std::out_of_range("no simulated device " + words[1]);
        return DeviceId(id);
    }
};

std::string help(SimDriver&, const Command& c)
{
    c.rest();
    return helpText;
}

constexpr const char* firmwareNames[] = {"arm", "dsp", "fpga"};

// The arm=, dsp= and fpga= options into the profile.
void applyFirmwareOptions(Profile& profile, const Options& o)
{
    for (const char* which : firmwareNames)
        if (const auto* text = o.get(which))
            if (!setFirmwareVersion(profile, which, *text))
                throw std::invalid_argument("bad firmware version " + *text +
                                            " (major.minor.patch or 0xHEX)");
}

std::string plugDevice(SimDriver& driver, const Command& c)
{
    c.need(2);
    const Profile* known = findProfile(c.words[1]);
    if (known == nullptr)
        return "error unknown profile " + c.words[1];
    const Options o = c.rest();
    // The device and its capability record carry the versions given.
    Profile profile = *known;
    applyFirmwareOptions(profile, o);
    SimDriver::PlugOptions po;
    if (const auto* name = o.get("name"))
        po.uniqueName = *name;
    if (const auto* uid = o.get("uid"))
        po.uniqueId = unsignedNumber(*uid, 16, ~0ull);
    po.notify = !o.has("quiet");
    const DeviceId id = driver.plug(profile, po);
    return "ok " + std::to_string(id) + " " + driver.interfacePath(id);
}

// What GetHwInfo reports from now on; the capability record keeps the versions the device
// arrived with, as the driver's does until the device arrives again.
std::string setFirmware(SimDriver& driver, const Command& c)
{
    const auto d = driver.sharedDevice(c.device());
    const std::vector<std::uint8_t> record = d->hwinfo();
    auto wordAt = [&record](std::size_t i)
    {
        return std::uint32_t(record[4 * i]) | std::uint32_t(record[4 * i + 1]) << 8 |
               std::uint32_t(record[4 * i + 2]) << 16 | std::uint32_t(record[4 * i + 3]) << 24;
    };
    Profile current;
    current.dspVersion = wordAt(40);
    current.armVersion = wordAt(41);
    current.fpgaVersion = wordAt(44);
    applyFirmwareOptions(current, c.rest());
    d->setFirmwareVersions(current.dspVersion, current.armVersion, current.fpgaVersion);
    return "ok";
}

std::string unplugDevice(SimDriver& driver, const Command& c)
{
    const DeviceId id = c.device();
    driver.unplug(id, !c.rest().has("quiet"));
    return "ok";
}

std::string sendEvent(SimDriver& driver, const Command& c)
{
    c.need(3);
    const DeviceId id = c.device();
    const Options o = c.rest();
    const auto* name = o.get("name");
    driver.sendEvent(id, eventCode(c.words[2]), name != nullptr ? *name : std::string());
    return "ok";
}

std::string listDevices(SimDriver& driver, const Command& c)
{
    c.rest();
    std::string out = "ok";
    for (DeviceId id : driver.devices())
    {
        std::shared_ptr<SimDevice> device;
        try
        {
            device = driver.sharedDevice(id);
        }
        catch (const std::out_of_range&) // unplugged meanwhile
        {
            continue;
        }
        out += "\n" + std::to_string(id) + " " + device->profile().key + " " +
               driver.interfacePath(id);
    }
    return out;
}

std::string listProfiles(SimDriver&, const Command& c)
{
    c.rest();
    std::string out = "ok";
    for (const auto& p : profiles())
        out += "\n" + p.key + " " + p.modelName;
    return out;
}

std::string setMeter(SimDriver& driver, const Command& c)
{
    c.need(5);
    const auto d = driver.sharedDevice(c.device());
    const int index = int(number(c.words[3]));
    const std::uint32_t value = number(c.words[4]);
    c.rest();
    if (c.words[2] == "out")
        d->setOutputMeter(index, value);
    else if (c.words[2] == "in")
        d->setInputMeter(index, value);
    else
        return "error meter out|in";
    return "ok";
}

std::string setStatus(SimDriver& driver, const Command& c)
{
    c.need(3);
    const auto d = driver.sharedDevice(c.device());
    const auto bits = std::uint32_t(unsignedNumber(c.words[2], 16, 0xFFFFFFFFull));
    c.rest();
    d->setPollStatus(bits);
    return "ok";
}

std::string injectFault(SimDriver& driver, const Command& c)
{
    c.need(3);
    const DeviceId id = c.device();
    Fault f;
    f.kind = faultKind(c.words[2]);
    const Options o = c.rest();
    if (const auto* v = o.get("value"))
        f.value = number(*v);
    if (const auto* t = o.get("target"))
        f.target = faultTarget(*t);
    if (const auto* count = o.get("count"))
        f.count = signedNumber(*count);
    if (const auto* ms = o.get("ms"))
        f.durationMs = number(*ms);
    driver.injectFault(id, f);
    return "ok";
}

std::string clearFaults(SimDriver& driver, const Command& c)
{
    const DeviceId id = c.device();
    c.rest();
    driver.clearFaults(id);
    return "ok";
}

std::string setStrict(SimDriver& driver, const Command& c)
{
    c.need(2);
    c.rest();
    // Anything else taken for off would silently switch off the check tests rely on.
    if (c.words[1] != "on" && c.words[1] != "off")
        return "error strict on|off";
    driver.setStrict(c.words[1] == "on");
    return "ok";
}

std::string listViolations(SimDriver& driver, const Command& c)
{
    c.rest();
    std::string out = "ok";
    for (const auto& v : driver.violations())
        out += "\n" + v;
    return out;
}

std::string showLog(SimDriver& driver, const Command& c)
{
    const std::size_t wanted = c.words.size() > 1 ? number(c.words[1]) : 50;
    c.rest();
    const auto entries = driver.requestLog();
    const std::size_t from = entries.size() > wanted ? entries.size() - wanted : 0;
    std::string out = "ok";
    for (std::size_t i = from; i < entries.size(); ++i)
        out += "\n" + ProtocolCheck::describe(entries[i]);
    return out;
}

std::string dumpDevice(SimDriver& driver, const Command& c)
{
    const auto device = driver.sharedDevice(c.device());
    c.rest();
    const auto* model = dynamic_cast<const DeviceModel*>(device.get());
    return "ok\n" + (model != nullptr ? model->dump() : std::string());
}

// os-volume and os-mute: the user changes a channel's Windows volume or mute.
std::string setOsLevel(SimDriver& driver, const Command& c)
{
    c.need(4);
    const DeviceId id = c.device();
    const std::uint32_t channel = number(c.words[2]);
    const bool volume = c.name() == "os-volume";
    const float db = volume ? floatNumber(c.words[3]) : 0.0f;
    const bool mute = !volume && unsignedNumber(c.words[3], 10, 1) != 0;
    c.rest();
    const bool done = volume ? driver.osVolume().userSetVolume(id, channel, db)
                             : driver.osVolume().userSetMute(id, channel, mute);
    return done ? "ok"
                : "error nothing in Windows carries channel " + c.words[2] + " of device " +
                      c.words[1] + " at that level";
}

std::string listOsVolume(SimDriver& driver, const Command& c)
{
    c.rest();
    return "ok\n" + driver.osVolume().describe();
}

std::string enableOsEndpoint(SimDriver& driver, const Command& c)
{
    c.need(3);
    c.rest();
    if (c.words[2] != "enable" && c.words[2] != "disable")
        return "error os-endpoint KEY enable|disable";
    return driver.osVolume().setEndpointEnabled(number(c.words[1]), c.words[2] == "enable")
               ? "ok"
               : "error no endpoint " + c.words[1];
}

std::string addForeignOsVolume(SimDriver& driver, const Command& c)
{
    c.need(3);
    const Options o = c.rest();
    const std::uint32_t channels = o.get("channels") ? number(*o.get("channels")) : 2;
    if (c.words[1] == "endpoint")
    {
        OsVolume::EndpointSpec spec;
        spec.name = c.words[2];
        spec.channelCount = channels;
        return "ok " + std::to_string(driver.osVolume().addForeignEndpoint(spec));
    }
    if (c.words[1] == "mixer")
    {
        OsVolume::MixerSpec spec;
        spec.productName = c.words[2];
        spec.channelCount = channels;
        return "ok " + std::to_string(driver.osVolume().addForeignMixer(spec));
    }
    return "error os-foreign endpoint|mixer NAME";
}

// The daemon stops on this reply.
std::string quit(SimDriver&, const Command& c)
{
    c.rest();
    return "ok quit";
}

using CommandHandler = std::string (*)(SimDriver&, const Command&);
// Each command with its positional words and the options after them (as in helpText).
const struct
{
    const char* name;
    CommandHandler handler;
    std::size_t positional;
    const char* options;
} commandHandlers[] = {
    {"help", help, 0, ""},
    {"plug", plugDevice, 1, "name= uid= arm= dsp= fpga= quiet"},
    {"firmware", setFirmware, 1, "arm= dsp= fpga="},
    {"unplug", unplugDevice, 1, "quiet"},
    {"event", sendEvent, 2, "name="},
    {"list", listDevices, 0, ""},
    {"profiles", listProfiles, 0, ""},
    {"meter", setMeter, 4, ""},
    {"status", setStatus, 2, ""},
    {"fault", injectFault, 2, "value= target= count= ms="},
    {"clear-faults", clearFaults, 1, ""},
    {"strict", setStrict, 1, ""},
    {"violations", listViolations, 0, ""},
    {"log", showLog, 1, ""},
    {"dump", dumpDevice, 1, ""},
    {"os-volume", setOsLevel, 3, ""},
    {"os-mute", setOsLevel, 3, ""},
    {"os-list", listOsVolume, 0, ""},
    {"os-endpoint", enableOsEndpoint, 2, ""},
    {"os-foreign", addForeignOsVolume, 2, "channels="},
    {"quit", quit, 0, ""},
};
} // namespace

std::string SimDriver::controlCommand(const std::string& line)
{
    const auto words = splitWords(line);
    if (words.empty() || words[0].empty())
        return "error empty command";
    try
    {
        for (const auto& entry : commandHandlers)
            if (words[0] == entry.name)
                return entry.handler(*this, Command{words, entry.positional, entry.options});
        return "error unknown command " + words[0];
    }
    catch (const std::exception& e)
    {
        return std::string("error ") + e.what();
    }
}
} // namespace sim
