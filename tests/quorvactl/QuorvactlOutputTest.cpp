// quorvactl's output lines: the engine's threads print while the main thread does.

#include <gtest/gtest.h>

#include <QList>
#include <QSet>
#include <QStringList>
#include <thread>
#include <vector>

#include "QuorvactlOutput.h"
#include "TestSupport.h"

namespace {
constexpr int kThreads = 4;
constexpr int kLines = 3000;
}  // namespace

// Lines built piece by piece on several threads at once arrive whole, each once, on their own stream;
// a line of two rows stays together.
TEST(QuorvactlOutput, LinesOfConcurrentThreadsArriveWholeAndOnce) {
    qamtest::CapturedDescriptor out(1);
    qamtest::CapturedDescriptor err(2);
    ASSERT_TRUE(out.ok() && err.ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % 3 == 0) {
                    QuorvactlOutput::errLine()
                        << "thread " << t << " line " << i << "\n  detail " << t << '/' << i;
                } else if (i % 3 == 1) {
                    QuorvactlOutput::outLine() << "thread " << t << " line " << i << " of " << kLines;
                } else {
                    QuorvactlOutput::printError(QStringLiteral("thread %1 line %2 traced").arg(t).arg(i));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const QStringList outLines = QString::fromUtf8(out.finish()).split('\n');
    const QStringList errLines = QString::fromUtf8(err.finish()).split('\n');

    QSet<QString> expectedOut;
    QSet<QString> expectedErr;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            if (i % 3 == 0) {
                expectedErr << QStringLiteral("thread %1 line %2 + detail %1/%2").arg(t).arg(i);
            } else if (i % 3 == 1) {
                expectedOut << QStringLiteral("thread %1 line %2 of %3").arg(t).arg(i).arg(kLines);
            } else {
                expectedErr << QStringLiteral("thread %1 line %2 traced").arg(t).arg(i);
            }
        }
    }
    ASSERT_EQ(outLines.size(), expectedOut.size() + 1) << "one line end after each line";
    EXPECT_TRUE(outLines.last().isEmpty());
    EXPECT_EQ(QSet<QString>(outLines.cbegin(), outLines.cend() - 1), expectedOut);

    // The two rows of a detailed line, joined again; a row of another line between them fails.
    QList<QString> joined;
    for (int i = 0; i < errLines.size() - 1; ++i) {
        if (i + 1 < errLines.size() && errLines[i + 1].startsWith(QLatin1String("  detail "))) {
            joined << errLines[i] + QStringLiteral(" + ") + errLines[i + 1].mid(2);
            ++i;
        } else {
            joined << errLines[i];
        }
    }
    EXPECT_TRUE(errLines.last().isEmpty());
    EXPECT_EQ(joined.size(), expectedErr.size());
    EXPECT_EQ(QSet<QString>(joined.cbegin(), joined.cend()), expectedErr);
}
