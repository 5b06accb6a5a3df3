// The SIP port's guard works only while the program's own bctbx_recvfrom, bctbx_sendto and ANTLR
// stream constructors take the libraries' place. This test program is linked the way a build that
// hides the program's symbols would be (-Wl,--exclude-libs,ALL): it must refuse to open its SIP port
// and say why. The shipped quorvactl, linked as released, reports the guard in place.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "core/RDLog.h"
#include "sip/SipInterposition.h"
#include "sip/SipUserAgent.h"

using namespace qamtest;

namespace {

bool udpPortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return free;
}

}  // namespace

TEST(SipInterpositionTest, HiddenDefinitionsKeepTheSipPortClosed) {
    EXPECT_EQ(
        SipInterposition::foreignSymbols(),
        QStringList({"bctbx_recvfrom", "bctbx_sendto", "antlr3ParserNewStream", "antlr3LexerNewStream"}));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(openLogFile(dir.filePath("sip.log")));
    int port = 0;
    for (int candidate = 47060; candidate < 47160 && port == 0; ++candidate) {
        port = udpPortFree(candidate) ? candidate : 0;
    }
    ASSERT_GT(port, 0);
    SipUserAgent userAgent;
    const int result = userAgent.init(port, true);
    userAgent.stop();
    closeLogFile();
    EXPECT_EQ(result, SipUserAgent::kGuardNotInPlace);
    EXPECT_FALSE(userAgent.isStarted());
    EXPECT_TRUE(udpPortFree(port)) << "the SIP port was opened";
    const QString log = readText(dir.filePath("sip.log"));
    EXPECT_TRUE(
        log.contains("SIP port not opened: the datagram guard is not in place, the SIP libraries would "
                     "call their own bctbx_recvfrom, bctbx_sendto, antlr3ParserNewStream, "
                     "antlr3LexerNewStream"))
        << qPrintable(log);
}

TEST(SipInterpositionTest, ShippedQuorvactlHasTheGuardInPlace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVA_DATA_DIR", dir.path());
    ChildProcess quorvactl;
    quorvactl.setEnvironment(environment);
    ASSERT_TRUE(quorvactl.start(binDir() + "/quorvactl", {"version"}));
    EXPECT_EQ(quorvactl.waitForExit(30000), 0) << qPrintable(quorvactl.output() + quorvactl.errors());
    EXPECT_TRUE(quorvactl.output().contains("SIP datagram guard: in place\n"))
        << qPrintable(quorvactl.output());
}
