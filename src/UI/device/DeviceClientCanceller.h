#pragma once
// Cancels the device operation a dialog's worker is waiting in. The device client clears its cancel mark when
// an operation starts, so a cancel that lands just before the worker enters its operation would be lost;
// cancelUntilIdle() therefore repeats the cancel until the worker has left its work.
// Running: the worker thread. cancelUntilIdle(): the GUI thread, after the worker's stop flag was set.

#include <atomic>

class DeviceClient;

class DeviceClientCanceller {
public:
    explicit DeviceClientCanceller(DeviceClient* client) : m_client(client) {}

    // Marks the worker's work as under way for the lifetime of the guard.
    class Running {
    public:
        explicit Running(DeviceClientCanceller& canceller) : m_canceller(canceller) {
            m_canceller.m_running.store(true);
        }
        ~Running() { m_canceller.m_running.store(false); }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        DeviceClientCanceller& m_canceller;
    };

    // Cancels now and again every few milliseconds while the work is still under way.
    void cancelUntilIdle();

private:
    DeviceClient* m_client;
    std::atomic<bool> m_running{false};
};
