#pragma once
// The PC's audio endpoints for "Audio Source" zones. Any thread (each call opens its own short
// connection to the sound server).

#include <QList>
#include <QString>

// One endpoint, as a zone stores it (deviceId, deviceName, deviceType).
struct PulseAudioDeviceInfo {
    enum Type { Capture = 0, Loopback = 1 };
    QString id;    // sound-server name of the source or sink, stable across restarts
    QString name;  // readable description
    int type = Capture;

    bool operator==(const PulseAudioDeviceInfo& other) const {
        return id == other.id && name == other.name && type == other.type;
    }
};

class PulseAudioDevices {
public:
    enum Flow { CaptureFlow = 1, RenderFlow = 2, AllFlows = 3 };
    // Longest wait for the sound server to answer one step (connection, request, stream start): a
    // hung server must not hang the caller.
    static constexpr int kAnswerTimeoutMs = 5000;

    // Capture endpoints (microphones, line inputs; type 0) followed by playback endpoints captured in
    // loopback (type 1). Empty, with the reason logged, when the sound server cannot be reached.
    static QList<PulseAudioDeviceInfo> getDevices(int flows = AllFlows);
};
