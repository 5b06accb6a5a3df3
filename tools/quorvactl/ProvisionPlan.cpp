#include "ProvisionPlan.h"

#include <QSet>
#include <algorithm>

#include "device/AddressPlan.h"
#include "device/DeviceRecord.h"

namespace ProvisionPlan {
namespace {

constexpr int kRtpEntries = 10;

// A MAC in any usual spelling (colons, dashes, none) as lower-case colon text; empty when it is none.
QString normalMac(const QString& text) {
    QString hex = text.trimmed().toLower();
    hex.remove(':').remove('-').remove('.');
    // Only hex digits: a number parser would also take signs and spaces ("+1", " f").
    const bool digitsOnly = std::all_of(hex.cbegin(), hex.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
    if (hex.size() != 12 || !digitsOnly) {
        return QString();
    }
    QStringList pairs;
    for (int i = 0; i < 12; i += 2) {
        pairs << hex.mid(i, 2);
    }
    return pairs.join(':');
}

bool readVolume(const QString& text, int* value) {
    if (text.isEmpty()) {
        *value = -1;
        return true;
    }
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value >= 0 && *value <= 100;
}

// "IP:PORT" (enabled) or "off" (empty entry).
bool readRtp(const QString& text, RtpSettings* entry) {
    if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
        *entry = RtpSettings();
        return true;
    }
    const int colon = text.lastIndexOf(':');
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    if (colon <= 0 || !ok || port < 1 || port > 65535 || !AddressPlan::isValidAddress(text.left(colon))) {
        return false;
    }
    *entry = RtpSettings(1, text.left(colon), port);
    return true;
}

// Fills row from the cells of one line; problems are appended to errors.
void readRow(const QMap<QString, QString>& cells, ProvisionRow* row, QStringList* errors) {
    const auto problem = [&](const QString& what) {
        *errors << QStringLiteral("line %1: %2").arg(row->line).arg(what);
    };
    row->mac = normalMac(cells.value("mac"));
    if (row->mac.isEmpty()) {
        problem(QStringLiteral("\"%1\" is not a MAC address").arg(cells.value("mac")));
    }
    row->setsName = !cells.value("name").isEmpty();
    row->name = cells.value("name");
    row->mode = cells.value("mode").toLower();
    for (const char* key : {"ip", "netmask", "gateway", "dns1", "dns2"}) {
        const QString value = cells.value(key);
        if (!value.isEmpty() && !AddressPlan::isValidAddress(value)) {
            problem(QStringLiteral("%1 \"%2\" is not an address").arg(QLatin1String(key), value));
        }
    }
    row->ip = cells.value("ip");
    row->netmask = cells.value("netmask");
    row->gateway = cells.value("gateway");
    row->dns1 = cells.value("dns1");
    row->dns2 = cells.value("dns2");
    const bool anyAddress = !(row->ip + row->netmask + row->gateway + row->dns1 + row->dns2).isEmpty();
    if (row->mode == QLatin1String("static")) {
        const AddressPlan::Result plan = AddressPlan::consecutive(row->ip, row->netmask, row->gateway, 1);
        if (row->gateway.isEmpty()) {
            problem(QStringLiteral("static addressing needs ip, netmask and gateway"));
        } else if (!plan.ok()) {
            problem(plan.message);
        }
    } else if (row->mode == QLatin1String("dhcp")) {
        if (anyAddress) {
            problem(QStringLiteral("dhcp takes no addresses"));
        }
    } else if (!row->mode.isEmpty()) {
        problem(QStringLiteral("mode \"%1\" is neither dhcp nor static").arg(row->mode));
    } else if (anyAddress) {
        problem(QStringLiteral("addresses given without mode static"));
    }
    if (!readVolume(cells.value("mic"), &row->micVolume) ||
        !readVolume(cells.value("out"), &row->outVolume)) {
        problem(QStringLiteral("volumes are 0 to 100"));
    }
    for (int i = 0; i < kRtpEntries; ++i) {
        const QString text = cells.value(QStringLiteral("rtp%1").arg(i + 1));
        RtpSettings entry;
        if (text.isEmpty()) {
            continue;
        }
        if (readRtp(text, &entry)) {
            row->rtp.insert(i, entry);
        } else {
            problem(QStringLiteral("rtp%1 \"%2\" is not IP:PORT or off").arg(i + 1).arg(text));
        }
    }
}

QString addressText(const QString& mode, const QString& ip, const QString& netmask, const QString& gateway,
                    const QString& dns1, const QString& dns2) {
    if (mode.compare(QLatin1String("dhcp"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("dhcp");
    }
    return QStringLiteral("static %1 netmask %2 gateway %3 dns %4 %5")
        .arg(ip, netmask, gateway, dns1.isEmpty() ? QStringLiteral("-") : dns1,
             dns2.isEmpty() ? QStringLiteral("-") : dns2);
}

}  // namespace

QStringList columns() {
    static const QStringList names = [] {
        QStringList list{"mac", "name", "mode", "ip", "netmask", "gateway", "dns1", "dns2", "mic", "out"};
        for (int i = 1; i <= kRtpEntries; ++i) {
            list << QStringLiteral("rtp%1").arg(i);
        }
        return list;
    }();
    return names;
}

QStringList splitLine(const QString& line) {
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << field.trimmed();
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field.trimmed();
    return fields;
}

bool parse(const QByteArray& text, QList<ProvisionRow>* rows, QStringList* errors) {
    rows->clear();
    errors->clear();
    const QStringList lines = QString::fromUtf8(text).split('\n');
    QStringList header;
    QSet<QString> macs, addresses;
    for (int index = 0; index < lines.size(); ++index) {
        QString line = lines[index];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#')) {
            continue;
        }
        const QStringList fields = splitLine(line);
        if (header.isEmpty()) {
            for (const QString& name : fields) {
                header << name.toLower();
                if (!columns().contains(header.last())) {
                    *errors << QStringLiteral("line %1: unknown column \"%2\" (columns: %3)")
                                   .arg(index + 1)
                                   .arg(name, columns().join(','));
                }
            }
            if (!header.contains(QLatin1String("mac"))) {
                *errors << QStringLiteral("line %1: the header needs a column \"mac\"").arg(index + 1);
            }
            continue;
        }
        if (fields.size() > header.size()) {
            *errors << QStringLiteral("line %1: %2 fields, the header has %3")
                           .arg(index + 1)
                           .arg(fields.size())
                           .arg(header.size());
            continue;
        }
        QMap<QString, QString> cells;
        for (int column = 0; column < fields.size(); ++column) {
            cells.insert(header[column], fields[column]);
        }
        ProvisionRow row;
        row.line = index + 1;
        readRow(cells, &row, errors);
        if (!row.mac.isEmpty() && macs.contains(row.mac)) {
            *errors << QStringLiteral("line %1: %2 is listed twice").arg(row.line).arg(row.mac);
        }
        if (row.mode == QLatin1String("static") && addresses.contains(row.ip)) {
            *errors
                << QStringLiteral("line %1: address %2 is given to two devices").arg(row.line).arg(row.ip);
        }
        macs.insert(row.mac);
        if (row.mode == QLatin1String("static")) {
            addresses.insert(row.ip);
        }
        rows->append(row);
    }
    if (header.isEmpty()) {
        *errors << QStringLiteral("no header line (columns: %1)").arg(columns().join(','));
    }
    return errors->isEmpty();
}

QString rtpText(const RtpSettings& entry) {
    return entry.isValid() ? QStringLiteral("%1:%2").arg(entry.rtpIP).arg(entry.rtpPort)
                           : QStringLiteral("-");
}

QList<RtpSettings> mergedRtp(const ProvisionRow& row, const QList<RtpSettings>& current) {
    QList<RtpSettings> entries = current;
    entries.resize(kRtpEntries);
    for (auto it = row.rtp.cbegin(); it != row.rtp.cend(); ++it) {
        entries[it.key()] = it.value();
    }
    return entries;
}

QStringList changes(const ProvisionRow& row, const DeviceRecord& device, const QList<RtpSettings>& current) {
    QStringList list;
    if (row.setsName && row.name != device.name) {
        list << QStringLiteral("name \"%1\" -> \"%2\"").arg(device.name, row.name);
    }
    const int mic = row.micVolume >= 0 ? row.micVolume : device.extraInt(QStringLiteral("micVolume"));
    const int out = row.outVolume >= 0 ? row.outVolume : device.extraInt(QStringLiteral("outVolume"));
    if (row.changesVolume() && (mic != device.extraInt(QStringLiteral("micVolume")) ||
                                out != device.extraInt(QStringLiteral("outVolume")))) {
        list << QStringLiteral("volume mic %1 out %2 -> mic %3 out %4")
                    .arg(device.extra(QStringLiteral("micVolume")), device.extra(QStringLiteral("outVolume")))
                    .arg(mic)
                    .arg(out);
    }
    const QList<RtpSettings> merged = mergedRtp(row, current);
    for (auto it = row.rtp.cbegin(); it != row.rtp.cend(); ++it) {
        const RtpSettings before = current.value(it.key());
        if (!(before == merged[it.key()])) {
            list << QStringLiteral("rtp%1 %2 -> %3")
                        .arg(it.key() + 1)
                        .arg(rtpText(before), rtpText(merged[it.key()]));
        }
    }
    if (row.changesAddress()) {
        const QString before =
            addressText(device.ipMode, device.ip, device.netmask, device.gateway, device.dns1, device.dns2);
        const QString after = addressText(row.mode, row.ip, row.netmask, row.gateway, row.dns1, row.dns2);
        if (before != after) {
            list << QStringLiteral("address %1 -> %2").arg(before, after);
        }
    }
    return list;
}

}  // namespace ProvisionPlan
