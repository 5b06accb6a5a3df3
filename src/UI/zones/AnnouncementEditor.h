#pragma once
// The editor of an "Announcement" zone: the text the zone speaks when it starts and the voice, one
// of the installed voices (the first entry is the default voice). GUI thread.

#include <QWidget>

#include "core/RDLocalize.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;

class AnnouncementEditor : public QWidget, public RDLocalize {
    Q_OBJECT
public:
    explicit AnnouncementEditor(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // The voice's language tag; empty for the default voice.
    QString voice() const;
    // A voice that is not installed (any more) is shown as it is, so that saving keeps it.
    void setVoice(const QString& voice);

    QPlainTextEdit* textEdit() const { return m_text; }
    QComboBox* voiceBox() const { return m_voice; }
    void retranslate() override;

private:
    void fillVoices();

    QLabel* m_textLabel;
    QPlainTextEdit* m_text;
    QLabel* m_voiceLabel;
    QComboBox* m_voice;
};
