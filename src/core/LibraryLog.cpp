#include "core/LibraryLog.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/RDLog.h"
#include "core/RDThread.h"

namespace {

struct Budget {
    int64_t intervalStart = 0;
    int written = 0;
    int leftOut = 0;
};

// Origin and kind.
using BudgetKey = std::pair<std::string, std::string>;

std::mutex budgetMutex;
std::map<BudgetKey, Budget> budgets;                   // budgetMutex
int linesPerInterval = LibraryLog::kLinesPerInterval;  // budgetMutex
int intervalMs = LibraryLog::kIntervalMs;              // budgetMutex

QByteArray kindPrefix(const std::string& kind) {
    return kind.empty() ? QByteArray() : "[" + QByteArray::fromStdString(kind) + "] ";
}

void writeLeftOut(const BudgetKey& key, Budget& budget) {
    if (budget.leftOut > 0) {
        RDLOG_AS(key.first.c_str(), "%s%d more messages left out in %d ms\n",
                 kindPrefix(key.second).constData(), budget.leftOut, intervalMs);
    }
    budget.leftOut = 0;
}

// The budget of origin and kind; kinds beyond kMaxKinds of one origin share the budget of "other".
Budget& budgetOf(const char* origin, const QByteArray& kind, BudgetKey& key) {
    key = BudgetKey(origin, kind.toStdString());
    if (budgets.count(key) == 0) {
        const auto first = budgets.lower_bound(BudgetKey(origin, std::string()));
        int kinds = 0;
        for (auto it = first; it != budgets.end() && it->first.first == origin; ++it) {
            ++kinds;
        }
        if (kinds >= LibraryLog::kMaxKinds) {
            key.second = "other";
        }
    }
    return budgets[key];
}

}  // namespace

namespace LibraryLog {

void setBudget(int lines, int interval) {
    std::lock_guard<std::mutex> lock(budgetMutex);
    linesPerInterval = lines;
    intervalMs = interval;
}

void write(const char* origin, const char* level, const QByteArray& text, const QByteArray& kind) {
    const int64_t now = RDThread::steadyMs();
    BudgetKey key;
    {
        std::lock_guard<std::mutex> lock(budgetMutex);
        Budget& budget = budgetOf(origin, kind, key);
        if (now - budget.intervalStart >= intervalMs) {
            writeLeftOut(key, budget);
            budget.intervalStart = now;
            budget.written = 0;
        }
        if (budget.written >= linesPerInterval) {
            ++budget.leftOut;
            return;
        }
        ++budget.written;
    }
    RDLOG_AS(origin, "%s: %s%s\n", level, kindPrefix(key.second).constData(), printable(text).constData());
}

void flush() {
    const int64_t now = RDThread::steadyMs();
    std::lock_guard<std::mutex> lock(budgetMutex);
    for (auto& [key, budget] : budgets) {
        if (now - budget.intervalStart >= intervalMs) {
            writeLeftOut(key, budget);
        }
    }
}

QByteArray printable(const QByteArray& text) {
    QByteArray line = text.left(kMaxLineLength * 2).replace("\r\n", " ");
    for (char& c : line) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    line = line.simplified();
    if (line.size() > kMaxLineLength) {
        line = line.left(kMaxLineLength) + "...";
    }
    return line;
}

}  // namespace LibraryLog
