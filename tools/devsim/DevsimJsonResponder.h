#pragma once
// The JSON side of the simulated devices: answers the raw-frame search and the commands addressed to
// each device's MAC, applying the changes to the device's state. Main thread.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <memory>

#include "DevsimDevice.h"

class DevsimFrameLink;

class DevsimJsonResponder : public QObject {
    Q_OBJECT
public:
    DevsimJsonResponder(DevsimFrameLink* link, QList<std::shared_ptr<DevsimDevice>> devices,
                        QObject* parent = nullptr);

    void onFrame(const QByteArray& frame);

    // The reply frame around text from device to the requester of request (a frame we received).
    static QByteArray replyFrame(const DevsimDevice& device, const QByteArray& request,
                                 const QByteArray& text);

private:
    void answerSearch(const QByteArray& frame, const QJsonObject& command);
    void answerCommand(DevsimDevice& device, const QByteArray& frame, const QJsonObject& command);
    // Applies a command; fills reply members. False for an unknown method.
    bool apply(DevsimDevice& device, const QJsonObject& command, QJsonObject& reply, QString* summary);
    QJsonObject searchReply(const DevsimDevice& device) const;
    void send(const DevsimDevice& device, const QByteArray& request, QJsonObject reply);
    // toCommand: also an answer from another device (a search accepts answers from any device).
    void sendJunk(const DevsimDevice& device, const QByteArray& request, const QJsonValue& id,
                  bool toCommand);

    DevsimFrameLink* m_link;
    QList<std::shared_ptr<DevsimDevice>> m_devices;
};
