/*
 * Answers JSON commands carried in ARP-typed frames for every simulated device that speaks the
 * frame protocol. onFrame accepts only frames with the marker bytes and a JSON object after the
 * 60-byte header. A search is answered by every such device, and any other method only by the
 * device whose MAC is the frame's destination. answerCommand applies the device's mode and lets
 * apply change the device and fill the reply. send then builds the answer frame with replyFrame,
 * optionally padded or delayed, and sendJunk surrounds answers with malformed or misaddressed
 * frames for devices set to send them.
 */
#include "DevsimJsonResponder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <cstring>

#include "DevsimFrameLink.h"
#include "DevsimOutput.h"

namespace {

// Bytes before the JSON text: 42 bytes of Ethernet and ARP fields, then 18 more bytes starting
// with the two 0x88 marker bytes.
constexpr int kHeader = 60;

// Needs a full header, the ARP ethertype at offsets 12 and 13, and 0x88 at both 42 and 43.
bool isCommandFrame(const QByteArray& frame) {
    return frame.size() >= kHeader && static_cast<uint8_t>(frame[12]) == 0x08 &&
           static_cast<uint8_t>(frame[13]) == 0x06 && static_cast<uint8_t>(frame[42]) == 0x88 &&
           static_cast<uint8_t>(frame[43]) == 0x88;
}

// Writes big-endian, so 0x0806 puts 0x08 at offset and 0x06 after it.
void put16(QByteArray& frame, int offset, int value) {
    frame[offset] = static_cast<char>((value >> 8) & 0xff);
    frame[offset + 1] = static_cast<char>(value & 0xff);
}

QByteArray ipBytes(const QString& ip) {
    QByteArray bytes(4, '\0');
    const QStringList parts = ip.split('.');
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        bytes[i] = static_cast<char>(parts[i].toInt() & 0xff);
    }
    return bytes;
}

QJsonObject sipObject(const DevsimSip& account) {
    // The JSON side reports the program's field names; the proxy address is "proxyHost".
    const auto v = [&account](const char* key) { return account.values.value(QLatin1String(key)); };
    return QJsonObject{
        {"protocol", v("protocol")},       {"serverHost", v("serveraddr")},   {"serverPort", v("serverport")},
        {"account", v("username")},        {"authName", v("authname")},       {"password", v("password")},
        {"displayName", v("displayname")}, {"proxyStatus", v("proxyenable")}, {"proxyHost", v("proxyaddr")},
        {"proxyPort", v("proxyport")},     {"expires", v("expires")}};
}

void readSipObject(DevsimSip& account, const QJsonObject& o) {
    // Only keys present in the object are copied, and numbers become text through the variant, so
    // a serverPort of 5060 is stored as "5060".
    const auto set = [&](const char* key, const char* name) {
        if (o.contains(QLatin1String(name))) {
            account.values.insert(QLatin1String(key), o.value(QLatin1String(name)).toVariant().toString());
        }
    };
    set("protocol", "protocol");
    set("serveraddr", "serverHost");
    set("serverport", "serverPort");
    set("username", "account");
    set("authname", "authName");
    set("password", "password");
    set("displayname", "displayName");
    set("proxyenable", "proxyStatus");
    set("proxyaddr", "proxyServer");
    set("proxyaddr", "proxyHost");
    set("proxyport", "proxyPort");
    set("expires", "expires");
}

}  // namespace

DevsimJsonResponder::DevsimJsonResponder(DevsimFrameLink* link, QList<std::shared_ptr<DevsimDevice>> devices,
                                         QObject* parent)
    : QObject(parent), m_link(link), m_devices(std::move(devices)) {}

QByteArray DevsimJsonResponder::replyFrame(const DevsimDevice& device, const QByteArray& request,
                                           const QByteArray& text) {
    QByteArray frame(kHeader, '\0');
    const QByteArray mac(reinterpret_cast<const char*>(device.mac.data()), 6);
    // The requester's MAC and IP come from the ARP sender fields of the request, at offsets 22 and
    // 28, and the answer is addressed back to that MAC.
    const QByteArray requesterMac = request.mid(22, 6);
    const QByteArray requesterIp = request.mid(28, 4);
    frame.replace(0, 6, requesterMac);
    frame.replace(6, 6, mac);
    put16(frame, 12, 0x0806);
    put16(frame, 14, 0x0001);
    put16(frame, 16, 0x0800);
    // Hardware address length 6 and protocol address length 4.
    frame[18] = 6;
    frame[19] = 4;
    put16(frame, 20, 0x0002);  // a reply
    frame.replace(22, 6, mac);
    // The sender IP is device.ip, which SetIp can change, not homeIp.
    frame.replace(28, 4, ipBytes(device.ip));
    frame.replace(32, 6, requesterMac);
    frame.replace(38, 4, requesterIp);
    frame[42] = static_cast<char>(0x88);
    frame[43] = static_cast<char>(0x88);
    frame[44] = 0x01;
    // The same length goes into three places. Example: 100 bytes of JSON give 118, 0x0076, written
    // at 45, 53 and 58.
    const int l = 18 + static_cast<int>(text.size());
    put16(frame, 45, l);
    put16(frame, 53, l);  // low half of the 32-bit copy at 51
    put16(frame, 58, l);
    return frame + text;
}

void DevsimJsonResponder::onFrame(const QByteArray& frame) {
    if (!isCommandFrame(frame)) {
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(frame.mid(kHeader));
    if (!document.isObject()) {
        DevsimOutput::event(QStringLiteral("ignored a command frame without a JSON object"));
        return;
    }
    const QJsonObject command = document.object();
    const QString method = command.value(QStringLiteral("method")).toString();
    // A search is answered by every frame device whatever the destination address and whatever its
    // mode.
    if (method == QLatin1String("search")) {
        answerSearch(frame, command);
        return;
    }
    const QByteArray destination = frame.left(6);
    // After SetMac a device answers only at its new address.
    for (const auto& device : m_devices) {
        if (device->answersFrames() &&
            destination == QByteArray(reinterpret_cast<const char*>(device->mac.data()), 6)) {
            answerCommand(*device, frame, command);
        }
    }
}

QJsonObject DevsimJsonResponder::searchReply(const DevsimDevice& d) const {
    // The "__plain" attribute switches five keys to their plain names and is itself left out of
    // the reply.
    const bool plain = d.attributes.contains(QStringLiteral("__plain"));
    QJsonObject reply{{"method", "search"},
                      {"result", "success"},
                      {"name", d.name},
                      {plain ? "type" : "deviceType", d.type},
                      {plain ? "version" : "appVersion", d.version},
                      {plain ? "ip" : "sIp", d.ip},
                      {"netmask", d.netmask},
                      {"gateway", d.gateway},
                      {"dns1", d.dns1},
                      {"dns2", d.dns2},
                      {plain ? "ipMode" : "IpMode", d.ipMode},
                      {"mac", d.macText()},
                      {"sn", d.sn},
                      {"uid", d.uid},
                      {"micVolume", d.micVolume},
                      {"outVolume", d.outVolume},
                      {"autoMute", d.autoMute},
                      {"account", d.account},
                      {"sipInfo", d.sipSummary()},
                      {"rtpInfo", d.rtpSummary()},
                      {"playCount", d.plays},
                      {"bootCount", d.boots}};
    // Server fields appear only once a SetServer stored a non-empty address.
    if (!d.serverIp.isEmpty()) {
        reply.insert(QStringLiteral("serverIp"), d.serverIp);
        reply.insert(QStringLiteral("serverPort"), d.serverPort);
    }
    // Later inserts replace earlier ones, so deviceInfo fields override the base fields and
    // attributes override both. deviceInfo's "name" is skipped because SetDeviceInfo already
    // copies it into d.name.
    for (auto it = d.deviceInfo.begin(); it != d.deviceInfo.end(); ++it) {
        if (it.key() != QLatin1String("name")) {
            reply.insert(it.key(), it.value());
        }
    }
    for (auto it = d.attributes.begin(); it != d.attributes.end(); ++it) {
        if (it.key() != QLatin1String("__plain")) {
            reply.insert(it.key(), it.value());
        }
    }
    return reply;
}

void DevsimJsonResponder::answerSearch(const QByteArray& frame, const QJsonObject& command) {
    int answered = 0;
    for (const auto& device : m_devices) {
        if (!device->answersFrames()) {
            continue;
        }
        // Junk goes out before the device's real answer.
        if (device->junk) {
            sendJunk(*device, frame, command.value(QStringLiteral("id")), false);
        }
        QJsonObject reply = searchReply(*device);
        // The id is echoed whatever its JSON type.
        reply.insert(QStringLiteral("id"), command.value(QStringLiteral("id")));
        send(*device, frame, reply);
        ++answered;
    }
    // The logged requester is the ARP sender MAC, not the Ethernet source.
    const QByteArray requester = frame.mid(22, 6).toHex(':');
    DevsimOutput::event(
        QStringLiteral("search %1 from %2: %3 answers")
            .arg(command.value(QStringLiteral("id")).toVariant().toString(), QString::fromLatin1(requester))
            .arg(answered));
}

void DevsimJsonResponder::answerCommand(DevsimDevice& device, const QByteArray& frame,
                                        const QJsonObject& command) {
    const QString method = command.value(QStringLiteral("method")).toString();
    const QString who = device.macText() + QStringLiteral(" ") + method;
    // A Silent device logs the command and sends nothing, not even junk.
    if (device.mode == DevsimDevice::Mode::Silent) {
        DevsimOutput::event(who + QStringLiteral(" silent"));
        return;
    }
    QJsonObject reply{{"id", command.value(QStringLiteral("id"))}, {"method", method}};
    QString summary;
    // Refuse answers "fail" without calling apply, so the device stays unchanged.
    if (device.mode == DevsimDevice::Mode::Refuse) {
        reply.insert(QStringLiteral("result"), QStringLiteral("fail"));
        summary = QStringLiteral("refused");
    } else if (apply(device, command, reply, &summary)) {
        reply.insert(QStringLiteral("result"), QStringLiteral("success"));
        summary = QStringLiteral("ok") + (summary.isEmpty() ? QString() : QStringLiteral(" ") + summary);
    } else {
        reply.insert(QStringLiteral("result"), QStringLiteral("unsupported"));
        summary = QStringLiteral("unsupported");
    }
    // Junk is sent right away even when the answer itself is delayed.
    if (device.junk) {
        sendJunk(device, frame, command.value(QStringLiteral("id")), true);
    }
    if (device.mode == DevsimDevice::Mode::Late) {
        DevsimOutput::event(who + QStringLiteral(" ") + summary +
                            QStringLiteral(", answering in %1 ms").arg(device.lateMs));
        // Finds the shared pointer owning this device so the delayed lambda keeps it alive. If
        // none matches, the empty pointer makes the timer skip the send.
        const std::shared_ptr<DevsimDevice> keep = [&] {
            for (const auto& d : m_devices) {
                if (d.get() == &device)
                    return d;
            }
            return std::shared_ptr<DevsimDevice>();
        }();
        QPointer<DevsimJsonResponder> self(this);
        // Frame and reply are captured by value, but frameSize padding is applied only when the
        // timer fires, so a frameSize change in the meantime still shapes the answer.
        QTimer::singleShot(device.lateMs, this, [self, keep, frame, reply] {
            if (self && keep) {
                self->send(*keep, frame, reply);
            }
        });
        return;
    }
    DevsimOutput::event(who + QStringLiteral(" ") + summary);
    send(device, frame, reply);
}

// Returns false for unknown methods and for rejected SetMac or SetSipSettings requests, which
// answerCommand reports as unsupported. The summary stays empty for methods that set none.
bool DevsimJsonResponder::apply(DevsimDevice& d, const QJsonObject& c, QJsonObject& reply, QString* summary) {
    const QString method = c.value(QStringLiteral("method")).toString();
    const auto text = [&c](const char* key) { return c.value(QLatin1String(key)).toVariant().toString(); };
    if (method == QLatin1String("SetIp")) {
        // Only "dhcp" leaves the addresses alone. Any other value, or none, stores every address
        // field from the command, with missing ones as empty strings.
        if (text("IpMode") == QLatin1String("dhcp")) {
            d.ipMode = QStringLiteral("dhcp");
        } else {
            d.ipMode = QStringLiteral("static");
            d.ip = text("ip");  // devices with a web side keep serving on their home address
            d.gateway = text("gateway");
            d.netmask = text("netmask");
            d.dns1 = text("dns1");
            d.dns2 = text("dns2");
        }
        *summary = d.ipMode + QStringLiteral(" ") + d.ip;
    } else if (method == QLatin1String("SetName")) {
        d.name = text("name");
        *summary = QStringLiteral("name=\"%1\"").arg(d.name);
    } else if (method == QLatin1String("SetSN")) {
        d.sn = text("sn");
    } else if (method == QLatin1String("SetMac")) {
        // Accepts ':' or '-' separators and needs exactly six parts. Example: "02-51-A0-00-00-01"
        // stores 02:51:a0:00:00:01, while a part that is not hex becomes 0.
        const QStringList parts = text("mac").split(QRegularExpression(QStringLiteral("[:-]")));
        if (parts.size() != 6) {
            return false;
        }
        for (int i = 0; i < 6; ++i) {
            d.mac[i] = static_cast<uint8_t>(parts[i].toUInt(nullptr, 16));
        }
        *summary = QStringLiteral("now ") + d.macText();
    } else if (method == QLatin1String("SetServer")) {
        d.serverIp = text("serverIp");
        // A port sent as a string reads as 0, since QJsonValue::toInt converts only numbers.
        d.serverPort = c.value(QStringLiteral("serverPort")).toInt();
    } else if (method == QLatin1String("SetDeviceInfo")) {
        // Replaces any earlier device info with the whole command minus id and method.
        d.deviceInfo = c;
        d.deviceInfo.remove(QStringLiteral("id"));
        d.deviceInfo.remove(QStringLiteral("method"));
        if (c.contains(QStringLiteral("name"))) {
            d.name = text("name");
        }
    } else if (method == QLatin1String("PlayVolume")) {
        ++d.plays;
        *summary = QStringLiteral("playing the test sound");
    } else if (method == QLatin1String("SetDeviceVolume")) {
        // Missing or non-numeric volumes become 0.
        d.micVolume = c.value(QStringLiteral("micVolume")).toInt();
        d.outVolume = c.value(QStringLiteral("outVolume")).toInt();
        d.autoMute = c.value(QStringLiteral("autoMute")).toInt();
        *summary =
            QStringLiteral("mic %1 out %2 automute %3").arg(d.micVolume).arg(d.outVolume).arg(d.autoMute);
    } else if (method == QLatin1String("SetAccountPassword")) {
        d.account = text("account");
        d.password = text("password");
        *summary = QStringLiteral("account \"%1\"").arg(d.account);
    } else if (method == QLatin1String("GetSipSettings")) {
        reply.insert(QStringLiteral("sip0"), sipObject(d.sip[0]));
        reply.insert(QStringLiteral("sip1"), sipObject(d.sip[1]));
    } else if (method == QLatin1String("SetSipSettings")) {
        // Both accounts must be objects, or nothing changes.
        if (!c.value(QStringLiteral("sip0")).isObject() || !c.value(QStringLiteral("sip1")).isObject()) {
            return false;
        }
        readSipObject(d.sip[0], c.value(QStringLiteral("sip0")).toObject());
        readSipObject(d.sip[1], c.value(QStringLiteral("sip1")).toObject());
        *summary = d.sipSummary();
    } else if (method == QLatin1String("GetRtpSettings")) {
        // Keys are rtp0 to rtp9, zero-based, unlike the CGI's ip1 to ip10.
        for (int i = 0; i < 10; ++i) {
            reply.insert(
                QStringLiteral("rtp%1").arg(i),
                QJsonObject{{"enable", d.rtpEnable[i]}, {"rtpIP", d.rtpIp[i]}, {"rtpPort", d.rtpPort[i]}});
        }
    } else if (method == QLatin1String("SetRtpSettings")) {
        for (int i = 0; i < 10; ++i) {
            const QJsonValue entry = c.value(QStringLiteral("rtp%1").arg(i));
            // Entries that are absent or not objects leave their slot unchanged, and missing
            // members inside an entry become 0 or empty.
            if (entry.isObject()) {
                d.rtpEnable[i] = entry.toObject().value(QStringLiteral("enable")).toInt();
                d.rtpIp[i] = entry.toObject().value(QStringLiteral("rtpIP")).toString();
                d.rtpPort[i] = entry.toObject().value(QStringLiteral("rtpPort")).toInt();
            }
        }
        *summary = d.rtpSummary();
    } else if (method == QLatin1String("ResetDefault")) {
        d.resetToFactory();
        ++d.resets;
        *summary = QStringLiteral("factory settings restored");
    } else if (method == QLatin1String("reboot")) {
        ++d.boots;
        *summary = QStringLiteral("rebooting");
    } else {
        return false;
    }
    return true;
}

void DevsimJsonResponder::send(const DevsimDevice& device, const QByteArray& request, QJsonObject reply) {
    QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    // 9 is the length of ,"pad":"" . Example: frameSize 200 with 100 bytes of JSON gives missing
    // 31. Dropping the closing brace and appending the pad member yields 99+8+31+2 = 140 bytes,
    // and 60+140 = 200. A reply already too large goes out at its natural size.
    if (device.frameSize > 0) {
        // Pad with a member of our own so the frame has exactly the size asked for.
        const int missing = device.frameSize - kHeader - static_cast<int>(text.size()) - 9;  // ,"pad":""
        if (missing >= 0) {
            text.chop(1);
            text += ",\"pad\":\"" + QByteArray(missing, 'x') + "\"}";
        }
    }
    // A failed send is only logged, and the command's changes to the device stay.
    if (!m_link->send(replyFrame(device, request, text))) {
        DevsimOutput::error(QStringLiteral("%1: sending a %2-byte reply failed")
                                .arg(device.macText())
                                .arg(kHeader + text.size()));
    }
}

void DevsimJsonResponder::sendJunk(const DevsimDevice& device, const QByteArray& request,
                                   const QJsonValue& id, bool toCommand) {
    // Frames that look almost like a successful answer to this very command, each wrong in one way; the
    // name in each says how, so a reader can tell which ones got through.
    const auto lookalike = [&](const char* name) {
        // Every lookalike comes from replyFrame, so whatever is not altered below matches a real
        // answer.
        const QJsonObject o{
            {"id", id}, {"method", "search"}, {"result", "success"}, {"name", name}, {"deviceType", "KB40"}};
        return replyFrame(device, request, QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    // Keeps the two marker bytes but nothing after them, well short of the 60-byte header.
    const QByteArray cut = lookalike("cut-header").left(44);
    QByteArray otherType = lookalike("other-ethertype");
    // Sets the ethertype bytes to 08 00.
    otherType[12] = 0x08;
    otherType[13] = 0x00;
    QByteArray wrongMagic = lookalike("wrong-magic");
    wrongMagic[42] = 0x77;
    QByteArray ownSender = lookalike("own-mac");  // claims to come from the requester itself
    // The Ethernet source becomes the requester's own MAC.
    ownSender.replace(6, 6, request.mid(22, 6));
    QByteArray elsewhere = lookalike("other-host");  // the same answer, addressed to another computer
    // Both the Ethernet destination and the ARP target MAC are set to a fixed address other than
    // the requester's.
    elsewhere.replace(0, 6, QByteArray::fromHex("02eeeeeeeeee"));
    elsewhere.replace(32, 6, QByteArray::fromHex("02eeeeeeeeee"));
    // The unclosed object writes the real id by serialising it inside an array and stripping the
    // brackets, so an id of any JSON type appears as sent. The other bodies carry ids of the wrong
    // kind, bytes that are not JSON, or a top-level array.
    const QList<QByteArray> junk{
        elsewhere,
        cut,
        otherType,
        wrongMagic,
        ownSender,
        replyFrame(
            device, request,
            "{\"id\": " + QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
                ", \"result\": \"success\", \"method\": \"search\""),  // not closed
        replyFrame(device, request,
                   "{\"id\":\"abc\",\"result\":\"success\",\"method\":\"search\",\"name\":\"text-id\"}"),
        replyFrame(device, request,
                   "{\"id\":null,\"result\":\"success\",\"method\":\"search\",\"deviceType\":\"KB40\"}"),
        replyFrame(device, request,
                   "{\"id\":[0],\"result\":\"success\",\"method\":\"search\",\"deviceType\":\"KB40\"}"),
        replyFrame(device, request, "{\"id\":{\"x\":1},\"result\":\"success\"}"),
        replyFrame(device, request, QByteArray(300, '\xff')),
        replyFrame(device, request, "[1,2,3]"),
    };
    // Send results are ignored for junk.
    for (const QByteArray& frame : junk) {
        m_link->send(frame);
    }
    if (toCommand) {
        // Source and ARP sender MAC are replaced, so only the id matches the addressed device;
        // this frame is sent only around command answers.
        QByteArray otherDevice = lookalike("other-device");  // right id, but not from the device addressed
        otherDevice.replace(6, 6, QByteArray::fromHex("02dddddddddd"));
        otherDevice.replace(22, 6, QByteArray::fromHex("02dddddddddd"));
        m_link->send(otherDevice);
    }
}
