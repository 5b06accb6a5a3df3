#include "platform/FileIdentity.h"

#include <sys/stat.h>
#include <QFile>

namespace FileIdentity {

QByteArray of(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
    return QByteArray::number(static_cast<qulonglong>(status.st_dev)) + ':' +
           QByteArray::number(static_cast<qulonglong>(status.st_ino));
}

}  // namespace FileIdentity
