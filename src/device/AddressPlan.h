#pragma once
// Static addresses for several devices at once: consecutive host addresses inside the subnet of the
// typed address and netmask, skipping the subnet's network, broadcast and gateway addresses, wrapping
// from the top of the subnet to its first host. Everything is checked before any device is changed.
// Pure functions: any thread.

#include <QString>
#include <QStringList>

namespace AddressPlan {

enum class Error {
    None,
    InvalidAddress,        // the typed address is not dotted decimal
    InvalidNetmask,        // not dotted decimal, or 0.0.0.0
    NonContiguousNetmask,  // ones not all on the left (255.0.255.0)
    InvalidGateway,        // given but not dotted decimal
    GatewayOutsideSubnet,  // not a host address of the subnet
    NotHostAddress,        // the typed address is the subnet's network or broadcast address
    AddressReserved,       // the typed address is the gateway or one of the addresses to avoid
    SubnetTooSmall,        // fewer free host addresses than devices
};

struct Result {
    Error error = Error::None;
    QString message;        // English, names the addresses involved; empty on success
    QStringList addresses;  // count entries on success, empty on error
    bool ok() const { return error == Error::None; }
};

// count addresses starting at first (which must itself be usable). gateway may be empty (no gateway);
// avoid lists further addresses no device may get (e.g. this computer's own address).
Result consecutive(const QString& first, const QString& netmask, const QString& gateway, int count,
                   const QStringList& avoid = {});

// Dotted decimal, each part 0-255 without leading zeros.
bool isValidAddress(const QString& text);
// A dotted netmask whose ones are contiguous from the left (0.0.0.0 included); false for other texts.
bool isContiguousNetmask(const QString& netmask);

}  // namespace AddressPlan
