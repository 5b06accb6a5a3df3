#pragma once
// Receives the text of every command frame the device client sends and of every command frame it accepts.
// onSendCommand runs on the thread of the operation, onRecvCommand on the capture's receive thread.

class DeviceClient;

class CommandObserver {
public:
    virtual ~CommandObserver() = default;
    virtual void onSendCommand(DeviceClient* client, const char* text) = 0;
    virtual void onRecvCommand(DeviceClient* client, const char* text) = 0;
};
