#pragma once
// The discovery progress dialog: its worker searches for 3000 ms and keeps the supported devices, one
// per MAC, ordered by MAC. Closing it cancels the search. GUI thread, except run() (worker thread).

#include <QList>

#include "UI/device/DeviceClientCanceller.h"
#include "UI/kit/ProgressDialog.h"
#include "core/RDLocalize.h"

class DeviceRecord;
class DeviceClient;

class DeviceSearchDialog : public ProgressDialog, public RDLocalize {
    Q_OBJECT
public:
    static constexpr int kSearchMs = 3000;

    DeviceSearchDialog(QWidget* parent, DeviceClient* client);
    ~DeviceSearchDialog() override;  // releases the kept records

    // The records kept by the last run (owned by the dialog; retain those you keep). Read after the
    // dialog was accepted.
    const QList<DeviceRecord*>& devices() const { return m_devices; }

    // Keeps, in order, the records of type "KB40" or "NPRT60" (any case) whose MAC no earlier kept record
    // has, sorted by MAC ignoring case. Releases the records it drops.
    static QList<DeviceRecord*> keepSupported(const QList<DeviceRecord*>& found);

    void retranslate() override;

protected:
    void run() override;
    void stopHook() override;

private:
    void releaseDevices();

    DeviceClient* m_client;
    DeviceClientCanceller m_canceller;
    QList<DeviceRecord*> m_devices;
};
