#include "device/AddressPlan.h"

#include <QRegularExpression>
#include <cstdint>
#include <optional>
#include <set>

namespace AddressPlan {
namespace {

std::optional<uint32_t> parse(const QString& text) {
    if (!isValidAddress(text)) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const QString& part : text.split('.')) {
        value = (value << 8) | part.toUInt();
    }
    return value;
}

QString format(uint32_t value) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 0xff)
        .arg((value >> 8) & 0xff)
        .arg(value & 0xff);
}

bool contiguous(uint32_t mask) {
    // Ones on the left only: the inverted mask plus one is a power of two (or zero for 255.255.255.255).
    const uint32_t hosts = ~mask;
    return (hosts & (hosts + 1)) == 0;
}

int prefixLength(uint32_t mask) {
    int length = 0;
    for (uint32_t bit = 0x80000000u; bit != 0 && (mask & bit) != 0; bit >>= 1) {
        ++length;
    }
    return length;
}

Result failure(Error error, const QString& message) {
    Result result;
    result.error = error;
    result.message = message;
    return result;
}

// The subnet of an address: its first and last address (network and broadcast).
struct Subnet {
    uint32_t network;
    uint32_t broadcast;
    bool isHost(uint32_t address) const { return address > network && address < broadcast; }
    QString text(uint32_t mask) const { return format(network) + '/' + QString::number(prefixLength(mask)); }
};

}  // namespace

bool isValidAddress(const QString& text) {
    // Anchored at the very end: "$" alone would also accept a trailing line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])[.]){3}(25[0-5]|2[0-4][0-9]|1[0-9]"
                       "[0-9]|[1-9][0-9]|[0-9])")));
    return pattern.match(text).hasMatch();
}

bool isContiguousNetmask(const QString& netmask) {
    const std::optional<uint32_t> mask = parse(netmask);
    return mask && contiguous(*mask);
}

Result consecutive(const QString& first, const QString& netmask, const QString& gateway, int count,
                   const QStringList& avoid) {
    const std::optional<uint32_t> ip = parse(first);
    if (!ip) {
        return failure(Error::InvalidAddress, QStringLiteral("%1 is not an IPv4 address").arg(first));
    }
    const std::optional<uint32_t> mask = parse(netmask);
    if (!mask || *mask == 0) {
        return failure(Error::InvalidNetmask, QStringLiteral("%1 is not a usable netmask").arg(netmask));
    }
    if (!contiguous(*mask)) {
        return failure(
            Error::NonContiguousNetmask,
            QStringLiteral("netmask %1 is not contiguous (its ones must all be on the left)").arg(netmask));
    }
    const Subnet subnet{*ip & *mask, (*ip & *mask) | ~*mask};
    const QString subnetText = subnet.text(*mask);
    std::set<uint32_t> reserved;
    if (!gateway.isEmpty()) {
        const std::optional<uint32_t> gw = parse(gateway);
        if (!gw) {
            return failure(Error::InvalidGateway, QStringLiteral("%1 is not an IPv4 address").arg(gateway));
        }
        if (!subnet.isHost(*gw)) {
            return failure(
                Error::GatewayOutsideSubnet,
                QStringLiteral("gateway %1 is not a host address of subnet %2").arg(gateway, subnetText));
        }
        reserved.insert(*gw);
    }
    if (!subnet.isHost(*ip)) {
        return failure(
            Error::NotHostAddress,
            QStringLiteral("%1 is the %2 address of subnet %3")
                .arg(first, *ip == subnet.network ? QStringLiteral("network") : QStringLiteral("broadcast"),
                     subnetText));
    }
    for (const QString& text : avoid) {
        if (const std::optional<uint32_t> address = parse(text)) {
            reserved.insert(*address);
        }
    }
    if (reserved.count(*ip) != 0) {
        return failure(Error::AddressReserved, QStringLiteral("%1 is %2")
                                                   .arg(first, !gateway.isEmpty() && parse(gateway) == ip
                                                                   ? QStringLiteral("the gateway address")
                                                                   : QStringLiteral("already in use")));
    }
    long long freeHosts = static_cast<long long>(subnet.broadcast) - subnet.network - 1;
    for (uint32_t address : reserved) {
        freeHosts -= subnet.isHost(address) ? 1 : 0;
    }
    if (count > freeHosts) {
        return failure(Error::SubnetTooSmall,
                       QStringLiteral("subnet %1 has %2 free host addresses, %3 devices need one each")
                           .arg(subnetText)
                           .arg(freeHosts)
                           .arg(count));
    }
    Result result;
    uint32_t address = *ip;
    while (result.addresses.size() < count) {
        if (subnet.isHost(address) && reserved.count(address) == 0) {
            result.addresses << format(address);
        }
        // After the broadcast address comes the network address again: stay inside the subnet.
        address = address == subnet.broadcast ? subnet.network : address + 1;
    }
    return result;
}

}  // namespace AddressPlan
