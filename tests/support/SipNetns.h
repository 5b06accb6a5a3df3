#pragma once
// Moves the test's main thread into a fresh network namespace with lo up (threads started later
// inherit it) and back out when the object goes; the namespace is then deleted.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <QString>

#include "TestSupport.h"

class SipNetns {
public:
    SipNetns() : m_name(QStringLiteral("qam_sip_%1_%2").arg(::getpid()).arg(counter()++)) {
        m_original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (qamtest::sh(QStringLiteral("ip netns add %1 && ip -n %1 link set lo up").arg(m_name)) != 0) {
            return;
        }
        const int fd = ::open(QStringLiteral("/var/run/netns/%1").arg(m_name).toLocal8Bit().constData(),
                              O_RDONLY | O_CLOEXEC);
        m_ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ~SipNetns() {
        if (m_original >= 0) {
            ::setns(m_original, CLONE_NEWNET);
            ::close(m_original);
        }
        qamtest::sh(QStringLiteral("ip netns del %1 2>/dev/null; true").arg(m_name));
    }
    SipNetns(const SipNetns&) = delete;
    SipNetns& operator=(const SipNetns&) = delete;
    bool ok() const { return m_ok; }
    const QString& name() const { return m_name; }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    QString m_name;
    int m_original = -1;
    bool m_ok = false;
};
