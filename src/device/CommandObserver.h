#pragma once
// Receives the text of every command frame the SDK sends and of every command frame it accepts.
// onSendCommand runs on the thread of the operation, onRecvCommand on the capture's receive thread.

class OvaroSDK;

class OvaroCommandObserver {
public:
    virtual ~OvaroCommandObserver() = default;
    virtual void onSendCommand(OvaroSDK* sdk, const char* text) = 0;
    virtual void onRecvCommand(OvaroSDK* sdk, const char* text) = 0;
};
