#include "NetnsScope.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qamtest {

NetnsScope::NetnsScope(const QString& netns) {
    const QByteArray own =
        QStringLiteral("/proc/self/task/%1/ns/net").arg(::syscall(SYS_gettid)).toLocal8Bit();
    m_original = ::open(own.constData(), O_RDONLY | O_CLOEXEC);
    const int target = ::open(QStringLiteral("/var/run/netns/%1").arg(netns).toLocal8Bit().constData(),
                              O_RDONLY | O_CLOEXEC);
    m_ok = m_original >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) {
        ::close(target);
    }
}

NetnsScope::~NetnsScope() {
    if (m_original >= 0) {
        if (m_ok) {
            ::setns(m_original, CLONE_NEWNET);
        }
        ::close(m_original);
    }
}

}  // namespace qamtest
