#pragma once
// The stream editor of a "Live Radio" zone: the URL and a button to listen to it on this computer
// before saving. GUI thread.

#include <QWidget>
#include <memory>

#include "core/RDLocalize.h"
#include "media/AudioPlayer.h"

class QLabel;
class QLineEdit;
class QPushButton;

class StreamEditor : public QWidget, public RDLocalize, public AudioPlayerObserver {
    Q_OBJECT
public:
    explicit StreamEditor(QWidget* parent = nullptr);
    ~StreamEditor() override;

    QString url() const;
    void setUrl(const QString& text);
    // Stops listening (the zone window hides or shows another zone).
    void stopTest();
    bool isTesting() const { return m_testing; }

    QLineEdit* urlEdit() const { return m_url; }
    QPushButton* playButton() const { return m_play; }
    void retranslate() override;

    // Player thread: re-posted to the GUI thread.
    void onPlayOpenFailed(AudioPlayer* player) override;
    void onPlayFinished(AudioPlayer* player) override;

signals:
    void message(const QString& text);

public slots:
    void onClickPlayButton();

private:
    void showPlaying(bool playing);
    void onOpenFailed();
    void onFinished();

    QLabel* m_label;
    QLineEdit* m_url;
    QPushButton* m_play;
    bool m_testing = false;
    std::unique_ptr<AudioPlayer> m_player;
};
