// The text commands of the control socket (zumo-simctl): one command per packet, its words
// separated by line feeds (or, typed by hand, by spaces); the reply starts with "ok" or
// "error".
#include "simdriver/DeviceModel.h"
#include "simdriver/OsVolume.h"
#include "simdriver/ProtocolCheck.h"
#include "simdriver/SimDriver.h"

#include <sstream>
#include <stdexcept>

namespace sim
{
namespace
{
std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    const bool byLine = line.find('\n') != std::string::npos;
    std::string word;
    std::istringstream in(line);
    if (byLine)
    {
        while (std::getline(in, word, '\n'))
            if (!word.empty())
                words.push_back(word);
    }
    else
    {
        while (in >> word)
            words.push_back(word);
    }
    return words;
}

std::uint32_t number(const std::string& text)
{
    std::size_t used = 0;
    const unsigned long long v = std::stoull(text, &used, 0);
    if (used != text.size() || v > 0xFFFFFFFFull)
        throw std::invalid_argument("bad number " + text);
    return std::uint32_t(v);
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
                       "plug PROFILE [name=TEXT] [uid=HEX] [quiet]\n"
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
} // namespace

std::string SimDriver::controlCommand(const std::string& line)
{
    const auto words = splitWords(line);
    if (words.empty())
        return "error empty command";
    const std::string& cmd = words[0];
    auto need = [&](std::size_t n)
    {
        if (words.size() < n)
            throw std::invalid_argument("too few arguments for " + cmd);
    };
    auto deviceArg = [&]() -> DeviceId
    {
        need(2);
        return DeviceId(number(words[1]));
    };
    try
    {
        if (cmd == "help")
            return helpText;
        if (cmd == "plug")
        {
            need(2);
            const Profile* profile = findProfile(words[1]);
            if (profile == nullptr)
                return "error unknown profile " + words[1];
            const Options o = parseOptions(words, 2);
            PlugOptions po;
            if (const auto* name = o.get("name"))
                po.uniqueName = *name;
            if (const auto* uid = o.get("uid"))
                po.uniqueId = std::stoull(*uid, nullptr, 16);
            po.notify = !o.has("quiet");
            const DeviceId id = plug(*profile, po);
            return "ok " + std::to_string(id) + " " + interfacePath(id);
        }
        if (cmd == "unplug")
        {
            const DeviceId id = deviceArg();
            unplug(id, !parseOptions(words, 2).has("quiet"));
            return "ok";
        }
        if (cmd == "event")
        {
            need(3);
            const DeviceId id = deviceArg();
            const Options o = parseOptions(words, 3);
            const auto* name = o.get("name");
            sendEvent(id, eventCode(words[2]), name != nullptr ? *name : std::string());
            return "ok";
        }
        if (cmd == "list")
        {
            std::string out = "ok";
            for (DeviceId id : devices())
                out += "\n" + std::to_string(id) + " " + device(id).profile().key + " " +
                       interfacePath(id);
            return out;
        }
        if (cmd == "profiles")
        {
            std::string out = "ok";
            for (const auto& p : profiles())
                out += "\n" + p.key + " " + p.modelName;
            return out;
        }
        if (cmd == "meter")
        {
            need(5);
            SimDevice& d = device(deviceArg());
            const int index = int(number(words[3]));
            if (words[2] == "out")
                d.setOutputMeter(index, number(words[4]));
            else if (words[2] == "in")
                d.setInputMeter(index, number(words[4]));
            else
                return "error meter out|in";
            return "ok";
        }
        if (cmd == "status")
        {
            need(3);
            device(deviceArg()).setPollStatus(std::uint32_t(std::stoul(words[2], nullptr, 16)));
            return "ok";
        }
        if (cmd == "fault")
        {
            need(3);
            const DeviceId id = deviceArg();
            Fault f;
            f.kind = faultKind(words[2]);
            const Options o = parseOptions(words, 3);
            if (const auto* v = o.get("value"))
                f.value = number(*v);
            if (const auto* t = o.get("target"))
                f.target = faultTarget(*t);
            if (const auto* c = o.get("count"))
                f.count = std::stoi(*c);
            if (const auto* ms = o.get("ms"))
                f.durationMs = number(*ms);
            injectFault(id, f);
            return "ok";
        }
        if (cmd == "clear-faults")
        {
            clearFaults(deviceArg());
            return "ok";
        }
        if (cmd == "strict")
        {
            need(2);
            setStrict(words[1] == "on");
            return "ok";
        }
        if (cmd == "violations")
        {
            std::string out = "ok";
            for (const auto& v : violations())
                out += "\n" + v;
            return out;
        }
        if (cmd == "log")
        {
            const std::size_t wanted = words.size() > 1 ? number(words[1]) : 50;
            const auto entries = requestLog();
            const std::size_t from = entries.size() > wanted ? entries.size() - wanted : 0;
            std::string out = "ok";
            for (std::size_t i = from; i < entries.size(); ++i)
                out += "\n" + ProtocolCheck::describe(entries[i]);
            return out;
        }
        if (cmd == "dump")
        {
            auto* model = dynamic_cast<DeviceModel*>(&device(deviceArg()));
            return "ok\n" + (model != nullptr ? model->dump() : std::string());
        }
        if (cmd == "os-volume" || cmd == "os-mute")
        {
            need(4);
            const DeviceId id = deviceArg();
            const std::uint32_t channel = number(words[2]);
            std::size_t used = 0;
            const float value = std::stof(words[3], &used);
            if (used != words[3].size())
                throw std::invalid_argument("bad number " + words[3]);
            const bool done = cmd == "os-volume"
                                  ? osVolume().userSetVolume(id, channel, value)
                                  : osVolume().userSetMute(id, channel, value != 0.0f);
            return done ? "ok"
                        : "error nothing in Windows carries channel " + words[2] + " of device " +
                              words[1] + " at that level";
        }
        if (cmd == "os-list")
            return "ok\n" + osVolume().describe();
        if (cmd == "os-endpoint")
        {
            need(3);
            if (words[2] != "enable" && words[2] != "disable")
                return "error os-endpoint KEY enable|disable";
            return osVolume().setEndpointEnabled(number(words[1]), words[2] == "enable")
                       ? "ok"
                       : "error no endpoint " + words[1];
        }
        if (cmd == "os-foreign")
        {
            need(3);
            const Options o = parseOptions(words, 3);
            const std::uint32_t channels = o.get("channels") ? number(*o.get("channels")) : 2;
            if (words[1] == "endpoint")
            {
                OsVolume::EndpointSpec spec;
                spec.name = words[2];
                spec.channelCount = channels;
                return "ok " + std::to_string(osVolume().addForeignEndpoint(spec));
            }
            if (words[1] == "mixer")
            {
                OsVolume::MixerSpec spec;
                spec.productName = words[2];
                spec.channelCount = channels;
                return "ok " + std::to_string(osVolume().addForeignMixer(spec));
            }
            return "error os-foreign endpoint|mixer NAME";
        }
        if (cmd == "quit")
            return "ok quit";
        return "error unknown command " + cmd;
    }
    catch (const std::exception& e)
    {
        return std::string("error ") + e.what();
    }
}
} // namespace sim
