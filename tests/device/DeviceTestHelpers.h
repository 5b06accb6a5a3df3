#pragma once
// Helpers of the device tests: a record pointer that releases its reference, and an observer that keeps
// every command text the device client sent and received (it is called on the device client's threads).

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <memory>
#include <mutex>

#include "device/CommandObserver.h"
#include "device/DeviceRecord.h"

struct RecordDeleter {
    void operator()(DeviceRecord* record) const { record->release(); }
};
using RecordPtr = std::unique_ptr<DeviceRecord, RecordDeleter>;

struct TextLog : CommandObserver {
    std::mutex mutex;
    QList<QByteArray> sent, received;
    void onSendCommand(DeviceClient*, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.append(text);
    }
    void onRecvCommand(DeviceClient*, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.append(text);
    }
    bool receivedAny(const QByteArray& part) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(received.cbegin(), received.cend(),
                           [&](const QByteArray& t) { return t.contains(part); });
    }
};
