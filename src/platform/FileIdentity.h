#pragma once
// Which file a path names right now (device and inode): a file replaced by a rename, e.g. restored
// from a backup, has a new identity although its name stayed. Any thread.

#include <QByteArray>
#include <QString>

namespace FileIdentity {

// "device:inode" of the file at path; empty when there is none.
QByteArray of(const QString& path);

}  // namespace FileIdentity
