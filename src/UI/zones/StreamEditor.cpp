/*
 * Lets the user listen to a stream URL through an AudioPlayer created on the first play and reused
 * until the editor is destroyed. m_testing holds the listening state that the button shows. The
 * player's observer calls come from its thread and are posted to the GUI thread, where they end
 * the test only if it is still running. The destructor stops the player before the player is
 * destroyed.
 */
#include "UI/zones/StreamEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/RDLog.h"

StreamEditor::StreamEditor(QWidget* parent)
    : QWidget(parent), m_label(new QLabel(this)), m_url(new QLineEdit(this)), m_play(new QPushButton(this)) {
    m_label->setBuddy(m_url);
    auto* row = new QHBoxLayout;
    row->addWidget(m_url, 1);
    row->addWidget(m_play);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addLayout(row);
    layout->addStretch();
    connect(m_play, &QPushButton::clicked, this, &StreamEditor::onClickPlayButton);
    retranslate();
}

StreamEditor::~StreamEditor() {
    stopTest();
}

void StreamEditor::retranslate() {
    m_label->setText(translate("Stream URL"));
    m_url->setPlaceholderText(translate("Please input stream url"));
    m_url->setAccessibleName(m_label->text());
    // Keeps the button's text and icon in the current state after a language change.
    showPlaying(m_testing);
}

QString StreamEditor::url() const {
    // Trimmed, so a URL of only spaces counts as empty.
    return m_url->text().trimmed();
}

void StreamEditor::setUrl(const QString& text) {
    m_url->setText(text);
}

void StreamEditor::stopTest() {
    if (m_player) {
        m_player->stop();  // joins the player's thread: no observer call comes after this
    }
    m_testing = false;
    showPlaying(false);
}

void StreamEditor::onClickPlayButton() {
    // The button toggles: a click while testing stops, and a click with an empty URL also only
    // stops and resets the button.
    if (m_testing || url().isEmpty()) {
        stopTest();
        return;
    }
    // Made on the first play with this editor as observer; later plays only change the path.
    if (!m_player) {
        m_player = std::make_unique<AudioPlayer>();
        m_player->setObserver(this);
    }
    RDLOG("listening to %s\n", qPrintable(url()));
    m_player->setPath(url());
    m_player->play();
    m_testing = true;
    showPlaying(true);
}

void StreamEditor::onPlayOpenFailed(AudioPlayer*) {
    // Posted to this object's thread; onOpenFailed checks m_testing there, so a failure that
    // arrives after the user stopped is ignored.
    QMetaObject::invokeMethod(this, &StreamEditor::onOpenFailed, Qt::QueuedConnection);
}

void StreamEditor::onPlayFinished(AudioPlayer*) {
    QMetaObject::invokeMethod(this, &StreamEditor::onFinished, Qt::QueuedConnection);
}

void StreamEditor::onOpenFailed() {
    if (!m_testing) {
        return;  // stopped meanwhile
    }
    RDLOG("stream %s does not open\n", qPrintable(m_player ? m_player->path() : QString()));
    emit message(translate("Live radio streaming open fail"));
    stopTest();
}

void StreamEditor::onFinished() {
    // A finish after the user stopped needs nothing; otherwise stopTest stops the player and
    // resets the button.
    if (m_testing) {
        stopTest();
    }
}

void StreamEditor::showPlaying(bool playing) {
    m_play->setIcon(QIcon(playing ? QStringLiteral(":/resources/pause_single.png")
                                  : QStringLiteral(":/resources/play_single.png")));
    m_play->setText(playing ? translate("Stop") : translate("Listen"));
    m_play->setAccessibleName(m_play->text());
}
