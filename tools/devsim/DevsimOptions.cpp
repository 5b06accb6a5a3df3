/*
 * Turns the command line into the simulator's settings and its list of devices. parse() declares
 * every option and finds the named interface to learn its address and netmask. It then creates the
 * JSON, ONVIF and dual devices in that order, with consecutive MACs and addresses. Last, it
 * applies each behaviour option to the devices its selector picks. Any error fills *error and
 * returns false. --help also returns false, but with helpText filled and error cleared, so a
 * caller tells the two apart by which string is set. The helpers in the anonymous namespace parse
 * and count up MACs and split SEL=VALUE text.
 */
#include "DevsimOptions.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QRegularExpression>
#include <functional>

#include "platform/NetworkAdapters.h"

namespace {

// Printed as the head of the --help text.
const char* const kDescription =
    "Simulates audio devices on one network interface, for trying Quorva Audio Manager without hardware\n"
    "and as the test peer of its device protocol.\n"
    "\n"
    "JSON devices answer the raw-frame search and every command; ONVIF devices answer WS-Discovery\n"
    "probes and serve their CGI over HTTP on their own address (the address must exist on the\n"
    "interface: see --assign-addresses); \"both\" devices do both. Every change a command makes shows\n"
    "in the next search. A line containing \"ready\" is printed once everything listens.\n"
    "\n"
    "SEL picks devices: \"all\", a device number (1 = first created) or a MAC address.\n"
    "Options taking SEL=VALUE also accept VALUE alone, meaning all devices.\n"
    "\n"
    "Examples:\n"
    "  quorva-devsim -i eth1 --count 20 --name \"Hall %n\"\n"
    "  quorva-devsim -i eth1 --count 2 --onvif 1 --assign-addresses --refuse 2\n";

// Accepts ':' or '-' between the parts, even mixed, and each part must be hex from 0 to 255.
// "2-51-A0-0-0-1" parses like "02:51:a0:00:00:01". An empty part fails toUInt. On failure, mac may
// already be partly overwritten.
bool parseMac(const QString& text, std::array<uint8_t, 6>& mac) {
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[:-]")));
    if (parts.size() != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint value = parts[i].toUInt(&ok, 16);
        if (!ok || value > 255) {
            return false;
        }
        mac[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// Reads the six bytes as one 48-bit big-endian number, adds the offset and writes the low 48 bits
// back, so carries cross bytes. For example, 02:51:a0:00:00:ff plus 1 gives 02:51:a0:00:01:00.
// Carries beyond the sixth byte are dropped.
std::array<uint8_t, 6> addToMac(std::array<uint8_t, 6> mac, int offset) {
    uint64_t value = 0;
    for (const uint8_t byte : mac) {
        value = (value << 8) | byte;
    }
    value += static_cast<uint64_t>(offset);
    for (int i = 5; i >= 0; --i) {
        mac[i] = static_cast<uint8_t>(value & 0xff);
        value >>= 8;
    }
    return mac;
}

QString dotted(const std::array<uint8_t, 4>& b) {
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

// Splits "SEL=VALUE"; a value alone applies to all devices.
void splitSelection(const QString& text, QString* selector, QString* value) {
    // Splits at the first '=', so the value itself may contain further '=' characters.
    const int equals = text.indexOf('=');
    if (equals < 0) {
        *selector = QStringLiteral("all");
        *value = text;
    } else {
        *selector = text.left(equals);
        *value = text.mid(equals + 1);
    }
}

}  // namespace

bool DevsimOptions::parse(const QStringList& arguments, QString* error, QString* helpText) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    const QCommandLineOption interfaceOption({"interface", "i"},
                                             "network interface to simulate on (required)", "IF");
    const QCommandLineOption countOption({"count", "n"}, "JSON devices (default 1 unless --onvif/--both)",
                                         "N");
    const QCommandLineOption onvifOption("onvif", "ONVIF devices (answer the probe, configured over HTTP)",
                                         "N");
    const QCommandLineOption bothOption("both", "devices answering both searches", "N");
    const QCommandLineOption macOption("mac-base", "MAC of the first device; later ones count up", "MAC",
                                       "02:51:a0:00:00:01");
    const QCommandLineOption ipOption("ip-base",
                                      "address of the first device; later ones count up "
                                      "(default: the interface's address + 8)",
                                      "IP");
    const QCommandLineOption netmaskOption("netmask", "netmask the devices report (default: the interface's)",
                                           "MASK");
    const QCommandLineOption gatewayOption("gateway", "gateway the devices report (default: x.y.z.1)", "IP");
    const QCommandLineOption dnsOption("dns", "first DNS server the devices report", "IP", "8.8.8.8");
    const QCommandLineOption nameOption("name", "device name; %n becomes the device number", "TEXT",
                                        "Speaker %n");
    const QCommandLineOption typeOption("type", "device type", "TEXT", "KB40");
    const QCommandLineOption versionOption("version", "firmware version", "TEXT", "V2.4.1");
    const QCommandLineOption ipModeOption("ip-mode", "addressing mode reported (\"static\", \"dhcp\", empty)",
                                          "MODE", "static");
    const QCommandLineOption attrOption("attr", "extra attribute in JSON search replies (repeatable)",
                                        "KEY=VALUE");
    const QCommandLineOption plainKeysOption("plain-keys",
                                             "report type/version/ip/ipMode under their plain names "
                                             "instead of deviceType/appVersion/sIp/IpMode");
    const QCommandLineOption refuseOption("refuse", "answer commands with a failure (HTTP: 403)", "SEL");
    const QCommandLineOption silentOption("silent", "never answer commands (still found by searches)", "SEL");
    const QCommandLineOption lateOption("late", "answer commands after MS milliseconds (default 4000)",
                                        "SEL[=MS]");
    const QCommandLineOption httpFaultOption(
        "http-fault", "CGI replies: notjson, empty, hang (never answer) or flood (16 MB)", "SEL=KIND");
    const QCommandLineOption probeFaultOption(
        "probe-fault",
        "ProbeMatch answers: broken, deep, huge, nomac or addressmac (MAC only in the address)", "SEL=KIND");
    const QCommandLineOption frameSizeOption("frame-size", "pad JSON reply frames to exactly N bytes",
                                             "SEL=N");
    const QCommandLineOption junkOption("junk", "send malformed frames around every reply", "SEL");
    const QCommandLineOption noPlaybeepOption("no-playbeep",
                                              "no /playbeep page (test sound via the fallback URL)", "SEL");
    const QCommandLineOption httpPortOption("http-port", "port of the CGI web server", "PORT", "80");
    const QCommandLineOption assignOption("assign-addresses",
                                          "add the ONVIF devices' addresses to the interface "
                                          "(removed again on exit)");
    const QCommandLineOption quietOption({"quiet", "q"}, "print only the ready line and errors");
    parser.addOptions({interfaceOption, countOption,   onvifOption,      bothOption,      macOption,
                       ipOption,        netmaskOption, gatewayOption,    dnsOption,       nameOption,
                       typeOption,      versionOption, ipModeOption,     attrOption,      plainKeysOption,
                       refuseOption,    silentOption,  lateOption,       httpFaultOption, probeFaultOption,
                       frameSizeOption, junkOption,    noPlaybeepOption, httpPortOption,  assignOption,
                       quietOption});
    // QCommandLineParser treats the first entry as the program name, so one is prepended and
    // arguments can hold options only. parse() reports errors rather than exiting the process.
    if (!parser.parse(QStringList{"quorva-devsim"} + arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Returns false with an empty error, which marks a help request rather than a failure.
    if (parser.isSet("help")) {
        *helpText = parser.helpText();
        error->clear();
        return false;
    }
    interfaceName = parser.value(interfaceOption);
    if (interfaceName.isEmpty()) {
        *error = QStringLiteral("--interface is required");
        return false;
    }
    NetworkAdapter adapter;
    bool adapterFound = false;
    // If several adapters share the name, the last one listed wins.
    for (const NetworkAdapter& candidate : NetworkAdapters::list()) {
        if (candidate.name == interfaceName) {
            adapter = candidate;
            adapterFound = true;
        }
    }
    if (!adapterFound) {
        *error = QStringLiteral("no interface %1 with an Ethernet address").arg(interfaceName);
        return false;
    }
    // An absent option takes the fallback without a range check. A present one must parse as an
    // integer from 0 to maximum, or the error names the option, as in "--count needs a number from
    // 0 to 100000".
    const auto number = [&](const QCommandLineOption& option, int fallback, int maximum, int* value) {
        if (!parser.isSet(option)) {
            *value = fallback;
            return true;
        }
        bool ok = false;
        *value = parser.value(option).toInt(&ok);
        if (!ok || *value < 0 || *value > maximum) {
            *error =
                QStringLiteral("--%1 needs a number from 0 to %2").arg(option.names().first()).arg(maximum);
            return false;
        }
        return true;
    };
    int onvif = 0, both = 0, count = 0;
    // The order matters, because count's default depends on onvif and both. "--onvif 2" alone
    // gives no JSON devices, while no device options at all give one JSON device. Short-circuiting
    // stops at the first bad option.
    if (!number(onvifOption, 0, 1000, &onvif) || !number(bothOption, 0, 1000, &both) ||
        !number(countOption, onvif + both > 0 ? 0 : 1, 100000, &count) ||
        !number(httpPortOption, 80, 65535, &httpPort)) {
        return false;
    }
    std::array<uint8_t, 6> macBase{};
    if (!parseMac(parser.value(macOption), macBase)) {
        *error = QStringLiteral("--mac-base is not a MAC address");
        return false;
    }
    QHostAddress ipBase(dotted(adapter.ipv4));
    ipBase = QHostAddress(ipBase.toIPv4Address() + 8);
    if (parser.isSet(ipOption) && !ipBase.setAddress(parser.value(ipOption))) {
        *error = QStringLiteral("--ip-base is not an address");
        return false;
    }
    const QString netmask =
        parser.isSet(netmaskOption) ? parser.value(netmaskOption) : dotted(adapter.netmask);
    std::array<uint8_t, 4> gatewayBytes = adapter.ipv4;
    gatewayBytes[3] = 1;
    const QString gateway = parser.isSet(gatewayOption) ? parser.value(gatewayOption) : dotted(gatewayBytes);
    assignAddresses = parser.isSet(assignOption);
    quiet = parser.isSet(quietOption);

    // Devices are numbered from 1 in creation order; selectors and the %n in names use that
    // number.
    const int total = count + onvif + both;
    for (int i = 0; i < total; ++i) {
        auto device = std::make_shared<DevsimDevice>();
        device->index = i + 1;
        // With --count 2 --onvif 1 --both 1, devices 1 and 2 are JSON, 3 is ONVIF and 4 is both.
        device->kind = i < count           ? DevsimDevice::Kind::Json
                       : i < count + onvif ? DevsimDevice::Kind::Onvif
                                           : DevsimDevice::Kind::Both;
        device->mac = addToMac(macBase, i);
        // Addresses count up from the base in the same 32-bit way as the MACs. homeIp starts equal
        // to ip, and the ONVIF responder sends its matches from homeIp.
        device->ip = QHostAddress(ipBase.toIPv4Address() + static_cast<quint32>(i)).toString();
        device->homeIp = device->ip;
        device->netmask = netmask;
        device->gateway = gateway;
        device->dns1 = parser.value(dnsOption);
        device->ipMode = parser.value(ipModeOption);
        // value() returns a copy, so replace() leaves the option untouched for the next device.
        // Every "%n" becomes the number, and "Hall %n" gives "Hall 3" for the third device.
        device->factoryName = parser.value(nameOption).replace(QLatin1String("%n"), QString::number(i + 1));
        device->type = parser.value(typeOption);
        device->version = parser.value(versionOption);
        // The serial and uid come from the MAC, so they differ whenever the MACs do.
        device->sn = QStringLiteral("SN%1").arg(device->macCompact().toUpper());
        device->uid = QStringLiteral("uid-%1").arg(device->macCompact());
        device->resetToFactory();
        // Re-read for each device, so a bad --attr fails while the first device is being built.
        // equals <= 0 rejects both a missing '=' and an empty key, while the value may be empty or
        // contain '='.
        for (const QString& attribute : parser.values(attrOption)) {
            const int equals = attribute.indexOf('=');
            if (equals <= 0) {
                *error = QStringLiteral("--attr needs KEY=VALUE: %1").arg(attribute);
                return false;
            }
            device->attributes.insert(attribute.left(equals), attribute.mid(equals + 1));
        }
        if (parser.isSet(plainKeysOption)) {
            // --plain-keys is stored as the "__plain" attribute rather than in its own field.
            device->attributes.insert(QStringLiteral("__plain"), QStringLiteral("1"));
        }
        devices.append(device);
    }

    // Behaviour options: apply to the devices a selector picks.
    const auto select = [&](const QString& selector, const std::function<bool(DevsimDevice&)>& apply) {
        bool any = false;
        for (const auto& device : devices) {
            std::array<uint8_t, 6> mac{};
            const bool picked = selector == QLatin1String("all") ||
                                selector == QString::number(device->index) ||
                                (parseMac(selector, mac) && mac == device->mac);
            if (picked) {
                any = true;
                if (!apply(*device)) {
                    return false;
                }
            }
        }
        if (!any) {
            *error = QStringLiteral("no device matches \"%1\"").arg(selector);
        }
        return any;
    };
    using Mode = DevsimDevice::Mode;
    // The groups run in this fixed order whatever the command-line order is. A device named by
    // --refuse, --silent and --late ends up Late, because each later group overwrites mode.
    for (const QString& selector : parser.values(refuseOption)) {
        // The comma expression sets the field and then yields true for select().
        if (!select(selector, [](DevsimDevice& d) { return d.mode = Mode::Refuse, true; }))
            return false;
    }
    for (const QString& selector : parser.values(silentOption)) {
        if (!select(selector, [](DevsimDevice& d) { return d.mode = Mode::Silent, true; }))
            return false;
    }
    for (const QString& selector : parser.values(junkOption)) {
        if (!select(selector, [](DevsimDevice& d) { return d.junk = true, true; }))
            return false;
    }
    for (const QString& selector : parser.values(noPlaybeepOption)) {
        if (!select(selector, [](DevsimDevice& d) { return d.playbeep = false, true; }))
            return false;
    }
    // "2" and "2=" both give 4000 ms, and "2=1500" gives 1500 ms. Without '=' the whole text is
    // the selector.
    for (const QString& text : parser.values(lateOption)) {
        // "SEL" alone (4000 ms) or "SEL=MS".
        QString selector = text, value;
        if (text.contains('=')) {
            splitSelection(text, &selector, &value);
        }
        const int ms = value.isEmpty() ? 4000 : value.toInt();
        if (!select(selector, [ms](DevsimDevice& d) { return d.mode = Mode::Late, d.lateMs = ms, true; }))
            return false;
    }
    // A kind without a selector applies to all devices. The kind is checked before the selector,
    // so an unknown kind is reported even when the selector also matches nothing.
    for (const QString& text : parser.values(httpFaultOption)) {
        QString selector, value;
        splitSelection(text, &selector, &value);
        using Fault = DevsimDevice::HttpFault;
        const QMap<QString, Fault> kinds{{"notjson", Fault::NotJson},
                                         {"empty", Fault::Empty},
                                         {"hang", Fault::Hang},
                                         {"flood", Fault::Flood}};
        if (!kinds.contains(value)) {
            *error = QStringLiteral("--http-fault: unknown kind \"%1\"").arg(value);
            return false;
        }
        if (!select(selector, [&](DevsimDevice& d) { return d.httpFault = kinds.value(value), true; }))
            return false;
    }
    for (const QString& text : parser.values(probeFaultOption)) {
        QString selector, value;
        splitSelection(text, &selector, &value);
        using Fault = DevsimDevice::ProbeFault;
        const QMap<QString, Fault> kinds{{"broken", Fault::Broken},
                                         {"deep", Fault::Deep},
                                         {"huge", Fault::Huge},
                                         {"nomac", Fault::NoMac},
                                         {"addressmac", Fault::AddressMac}};
        if (!kinds.contains(value)) {
            *error = QStringLiteral("--probe-fault: unknown kind \"%1\"").arg(value);
            return false;
        }
        if (!select(selector, [&](DevsimDevice& d) { return d.probeFault = kinds.value(value), true; }))
            return false;
    }
    // Sizes outside 60 to 9000 bytes are rejected before any device is changed.
    for (const QString& text : parser.values(frameSizeOption)) {
        QString selector, value;
        splitSelection(text, &selector, &value);
        bool ok = false;
        const int size = value.toInt(&ok);
        if (!ok || size < 60 || size > 9000) {
            *error = QStringLiteral("--frame-size needs a size from 60 to 9000");
            return false;
        }
        if (!select(selector, [size](DevsimDevice& d) { return d.frameSize = size, true; }))
            return false;
    }
    // Reached only when every option parsed and every selector matched a device.
    return true;
}
