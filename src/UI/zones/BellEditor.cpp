/*
 * Provides the bell editor and the two kinds of button used in its demo table. The editor keeps
 * the chosen sound path, which showPath displays, and a repeat type held as button-group ids 0 to
 * 2 next to a seconds field and a count field; the getters read the widgets directly. loadDemoList
 * scans a folder for mp3 files and builds one table row per file with a play button, the name, the
 * duration and a select button, and each button carries its own file path. Previews share one
 * media player, created on first use, whose state changes drive refreshPlayButtons. Problems are
 * reported through the message signal.
 */
#include "UI/zones/BellEditor.h"

#include <QAudioOutput>
#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QRadioButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "core/RDHelper.h"
#include "core/RDLog.h"
#include "core/RDPaths.h"
#include "media/MediaDuration.h"

BellPlayButton::BellPlayButton(const QString& path, QWidget* parent) : QPushButton(parent), m_path(path) {
    setFlat(true);
    setIconSize(QSize(20, 20));
    // This first call sets the play icon, the accessible name and the tooltip together.
    showPlaying(false);
}

void BellPlayButton::showPlaying(bool playing) {
    setIcon(QIcon(playing ? QStringLiteral(":/resources/pause_single.png")
                          : QStringLiteral(":/resources/play_single.png")));
    // The tooltip follows the accessible name, so it also reads Play or Pause.
    setAccessibleName(playing ? translate("Pause") : translate("Play"));
    setToolTip(accessibleName());
}

BellSelectButton::BellSelectButton(const QString& path, QWidget* parent)
    : QPushButton(translate("Select"), parent), m_path(path) {
    setAccessibleName(text());
}

BellEditor::BellEditor(QWidget* parent)
    : QWidget(parent),
      m_pathTitle(new QLabel(this)),
      m_pathLabel(new QLabel(this)),
      m_select(new QPushButton(this)),
      m_repeatLabel(new QLabel(this)),
      m_group(new QButtonGroup(this)),
      m_once(new QRadioButton(this)),
      m_forDuration(new QRadioButton(this)),
      m_times(new QRadioButton(this)),
      m_duration(new QLineEdit(this)),
      m_durationUnit(new QLabel(this)),
      m_loops(new QLineEdit(this)),
      m_loopsUnit(new QLabel(this)),
      m_demoLabel(new QLabel(this)),
      m_demo(new QTableWidget(0, 4, this)) {
    // The ids are the loop type values: 0 once only, 1 duration, 2 times.
    m_group->addButton(m_once, 0);
    m_group->addButton(m_forDuration, 1);
    m_group->addButton(m_times, 2);
    m_once->setChecked(true);
    // While typing, the duration is limited to 0 to 86400 seconds (24 * 3600) and the count to 0
    // to 100000.
    m_duration->setValidator(new QIntValidator(0, 24 * 3600, m_duration));
    m_loops->setValidator(new QIntValidator(0, 100000, m_loops));
    m_duration->setMaximumWidth(80);
    m_loops->setMaximumWidth(80);
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_demo->verticalHeader()->hide();
    // Column 1, the name, takes the spare width.
    m_demo->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_demo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_demo->setSelectionMode(QAbstractItemView::NoSelection);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_pathTitle);
    pathRow->addWidget(m_pathLabel, 1);
    pathRow->addWidget(m_select);
    auto* repeat = new QGridLayout;
    repeat->addWidget(m_repeatLabel, 0, 0);
    repeat->addWidget(m_once, 0, 1);
    repeat->addWidget(m_forDuration, 1, 1);
    repeat->addWidget(m_duration, 1, 2);
    repeat->addWidget(m_durationUnit, 1, 3);
    repeat->addWidget(m_times, 2, 1);
    repeat->addWidget(m_loops, 2, 2);
    repeat->addWidget(m_loopsUnit, 2, 3);
    repeat->setColumnStretch(4, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pathRow);
    layout->addLayout(repeat);
    layout->addWidget(m_demoLabel);
    layout->addWidget(m_demo, 1);
    connect(m_select, &QPushButton::clicked, this, &BellEditor::onClickSelectFile);
    retranslate();
    loadDemoList();
}

BellEditor::~BellEditor() {
    // Stopping here ends a preview sound together with the editor.
    stopPreview();
}

void BellEditor::retranslate() {
    const auto named = [](QWidget* widget, const QString& text) { widget->setAccessibleName(text); };
    m_pathTitle->setText(translate("Bell Ringing File"));
    named(m_pathLabel, m_pathTitle->text());
    m_select->setText(translate("Select"));
    named(m_select, m_select->text());
    m_repeatLabel->setText(translate("Repeat Type"));
    m_once->setText(translate("Once only"));
    named(m_once, m_once->text());
    m_forDuration->setText(translate("Duration"));
    named(m_forDuration, m_forDuration->text());
    m_times->setText(translate("Times"));
    named(m_times, m_times->text());
    m_durationUnit->setText(translate("Seconds"));
    // The seconds field is named after its unit label, while the count field gets "Count" because
    // its unit label, "Times", is also the radio button's text.
    named(m_duration, m_durationUnit->text());
    m_loopsUnit->setText(translate("Times"));
    named(m_loops, translate("Count"));
    m_demoLabel->setText(translate("Demo Bell Ringing"));
    m_demo->setHorizontalHeaderLabels(
        {translate("Play"), translate("Name"), translate("Duration"), translate("Select")});
    named(m_demo, m_demoLabel->text());
    // The hint shown for an empty path is translated too, so the path label is refreshed here.
    showPath();
}

void BellEditor::setSoundPath(const QString& path) {
    m_path = path;
    showPath();
}

void BellEditor::showPath() {
    // With no path, a grey hint is shown and the tooltip is empty; otherwise the full path is
    // shown with the default style.
    m_pathLabel->setText(m_path.isEmpty() ? translate("Please select bell ringing file") : m_path);
    m_pathLabel->setStyleSheet(m_path.isEmpty() ? QStringLiteral("QLabel{color:#999999;}") : QString());
    m_pathLabel->setToolTip(m_path);
}

int BellEditor::soundLoopType() const {
    // checkedId is -1 when no button is checked, and that reads as 0, once only.
    return qMax(0, m_group->checkedId());
}

void BellEditor::setSoundLoopType(int type) {
    (type == 1 ? m_forDuration : type == 2 ? m_times : m_once)->setChecked(true);
}

int BellEditor::soundDuration() const {
    return m_duration->text().trimmed().toInt();  // 0 when not a number
}

void BellEditor::setSoundDuration(int seconds) {
    m_duration->setText(QString::number(seconds));
}

int BellEditor::soundLoops() const {
    // As with the duration, texts such as "" or "x" give 0.
    return m_loops->text().trimmed().toInt();
}

void BellEditor::setSoundLoops(int count) {
    m_loops->setText(QString::number(count));
}

QRadioButton* BellEditor::loopButton(int type) const {
    return type == 1 ? m_forDuration : type == 2 ? m_times : m_once;
}

void BellEditor::loadDemoList(const QString& folder) {
    // The rows and their buttons are about to be replaced, so a preview started from them is
    // stopped first.
    stopPreview();
    m_folder = folder.isEmpty() ? RDPaths::soundsDirectory() : folder;
    const QDir dir(m_folder);
    // A missing folder leaves the list empty and is only logged here; the user is told in
    // showEvent.
    m_folderMissing = !dir.exists();
    m_demoFiles.clear();
    if (m_folderMissing) {
        RDLOG("no bell sounds: folder %s is missing\n", qPrintable(m_folder));
    } else {
        // Only regular files matching *.mp3 are listed, sorted by name.
        for (const QString& name : dir.entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name)) {
            m_demoFiles.append(QStringLiteral("%1/%2").arg(m_folder, name));
        }
    }
    // Shrinking removes the surplus rows; setCellWidget below replaces the buttons of the rows
    // that are kept.
    m_demo->setRowCount(static_cast<int>(m_demoFiles.size()));
    for (int row = 0; row < m_demoFiles.size(); ++row) {
        const QString& path = m_demoFiles.at(row);
        auto* play = new BellPlayButton(path, m_demo);
        // The lambda passes the button itself, so the slot reads the file path from it.
        connect(play, &QPushButton::clicked, this, [this, play] { onClickPlayDemo(play); });
        m_demo->setCellWidget(row, 0, play);
        m_demo->setItem(row, 1, new QTableWidgetItem(RDHelper::baseName(path)));
        // A file whose duration is not positive still gets a row, with "--:--" as its duration.
        const double seconds = MediaDuration::seconds(path);
        m_demo->setItem(
            row, 2,
            new QTableWidgetItem(seconds > 0 ? RDHelper::formatDuration(seconds) : QStringLiteral("--:--")));
        auto* select = new BellSelectButton(path, m_demo);
        connect(select, &QPushButton::clicked, this, [this, select] { onClickSelectDemo(select); });
        m_demo->setCellWidget(row, 3, select);
    }
}

void BellEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // loadDemoList does not clear m_toldMissing, so the message is emitted at most once per
    // editor.
    if (m_folderMissing && !m_toldMissing) {
        m_toldMissing = true;  // once per window, not on every tab switch
        emit message(translate("No demo bell sounds: the folder %1 is missing")
                         .arg(QDir::toNativeSeparators(m_folder)));
    }
}

void BellEditor::onClickSelectFile() {
    const QString path =
        QFileDialog::getOpenFileName(this, translate("Select"), QString(), QStringLiteral("*.mp3;*.wav;"));
    if (path.isEmpty()) {
        return;
    }
    // A chosen file is checked by reading its duration; a result of 0 or less rejects the file and
    // keeps the previous path.
    if (MediaDuration::seconds(path) <= 0) {
        emit message(translate("Not an audio file that can be played: %1").arg(RDHelper::fileName(path)));
        return;
    }
    setSoundPath(path);
}

void BellEditor::onClickSelectDemo(BellSelectButton* button) {
    // Demo files come from the folder listing and are taken without the duration check.
    setSoundPath(button->path());
}

void BellEditor::onClickPlayDemo(BellPlayButton* button) {
    // The player and its output are created on the first preview only, as children of the editor,
    // and are reused afterwards.
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
        // Every state change, including the end of a sound, redraws the play buttons.
        connect(m_player, &QMediaPlayer::playbackStateChanged, this, &BellEditor::refreshPlayButtons);
        connect(m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& text) {
                    RDLOG("bell preview failed: %s\n", qPrintable(text));
                    emit message(translate("The sound cannot be played on this computer: %1").arg(text));
                });
    }
    const QUrl url = QUrl::fromLocalFile(button->path());
    // Clicking the button of the sound that is playing pauses it, so the button works as a
    // play/pause toggle.
    if (m_player->playbackState() == QMediaPlayer::PlayingState && m_player->source() == url) {
        m_player->pause();
        return;
    }
    // A different sound that is playing is paused before the source changes.
    if (m_player->playbackState() == QMediaPlayer::PlayingState) {
        m_player->pause();
    }
    m_player->setSource(url);
    m_player->play();
    refreshPlayButtons();
}

void BellEditor::stopPreview() {
    if (m_player) {
        m_player->stop();
    }
}

QString BellEditor::previewPath() const {
    // A paused or stopped player reports no preview, so no button shows pause.
    if (!m_player || m_player->playbackState() != QMediaPlayer::PlayingState) {
        return {};
    }
    return m_player->source().toLocalFile();
}

void BellEditor::refreshPlayButtons() {
    const QString playing = previewPath();
    for (int row = 0; row < m_demo->rowCount(); ++row) {
        if (auto* play = qobject_cast<BellPlayButton*>(m_demo->cellWidget(row, 0))) {
            // Only a row whose path equals the playing file shows pause, and none does when
            // nothing plays.
            play->showPlaying(!playing.isEmpty() && play->path() == playing);
        }
    }
}
