#pragma once
// What the tests that drive the pages in Chromium need: node, chromium and Playwright from
// tests/web/pages (scripts/setup.sh installs all three). Test thread only.

#include <QFileInfo>

#include "TestSupport.h"

namespace qamtest {

// tests/web/pages: the page scripts and their node_modules.
inline QString pageScriptsDir() {
    return sourceDir() + "/tests/web/pages";
}

}  // namespace qamtest

// Skips a test when the browser or its driver is missing; fails it in CI, where they always are.
#define QAM_REQUIRE_PLAYWRIGHT()                                                                            \
    do {                                                                                                    \
        QAM_REQUIRE_TOOL("node");                                                                           \
        QAM_REQUIRE_TOOL("chromium");                                                                       \
        if (!QFileInfo::exists(::qamtest::pageScriptsDir() +                                                \
                               "/node_modules/playwright-core/package.json")) {                             \
            if (::qamtest::isCI()) {                                                                        \
                FAIL() << "playwright-core is not installed in " << qPrintable(::qamtest::pageScriptsDir()) \
                       << " (scripts/setup.sh runs npm ci)";                                                \
            }                                                                                               \
            GTEST_SKIP() << "playwright-core is not installed (npm ci in tests/web/pages)";                 \
        }                                                                                                   \
    } while (0)
