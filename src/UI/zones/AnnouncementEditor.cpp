/*
 * Edits an announcement's text and voice, stacked in a vertical layout. The voice list starts with
 * a default entry whose data is an empty string, followed by one entry per language that
 * SpeechSynthesizer reports. voice() returns the current item's data, and setVoice selects an
 * entry by that data, adding one when the value is not listed.
 */
#include "UI/zones/AnnouncementEditor.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "media/SpeechSynthesizer.h"

AnnouncementEditor::AnnouncementEditor(QWidget* parent)
    : QWidget(parent),
      m_textLabel(new QLabel(this)),
      m_text(new QPlainTextEdit(this)),
      m_voiceLabel(new QLabel(this)),
      m_voice(new QComboBox(this)) {
    m_textLabel->setBuddy(m_text);
    m_voiceLabel->setBuddy(m_voice);
    // Tab moves the focus to the next control instead of typing a tab into the text.
    m_text->setTabChangesFocus(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_textLabel);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_voiceLabel);
    layout->addWidget(m_voice);
    fillVoices();
    retranslate();
}

void AnnouncementEditor::fillVoices() {
    m_voice->addItem(QString(), QString());  // the default voice; its text comes with retranslate
    for (const QString& language : SpeechSynthesizer::languages()) {
        m_voice->addItem(language, language);
    }
}

void AnnouncementEditor::retranslate() {
    m_textLabel->setText(translate("Announcement Text"));
    m_text->setPlaceholderText(translate("Please input the text to speak"));
    m_text->setAccessibleName(m_textLabel->text());
    m_voiceLabel->setText(translate("Voice"));
    m_voice->setAccessibleName(m_voiceLabel->text());
    // Only item 0 is renamed; the language entries show their tags, which are not translated.
    m_voice->setItemText(
        0, translate("Default voice (%1)").arg(QLatin1String(SpeechSynthesizer::kDefaultVoice)));
}

QString AnnouncementEditor::text() const {
    return m_text->toPlainText();
}

void AnnouncementEditor::setText(const QString& text) {
    m_text->setPlainText(text);
}

QString AnnouncementEditor::voice() const {
    return m_voice->currentData().toString();
}

void AnnouncementEditor::setVoice(const QString& voice) {
    // setVoice("") finds item 0, the default voice; an unknown tag is appended and selected, and
    // calling it again with the same tag reuses that entry.
    int index = m_voice->findData(voice);
    if (index < 0) {
        m_voice->addItem(voice, voice);
        index = m_voice->count() - 1;
    }
    m_voice->setCurrentIndex(index);
}
