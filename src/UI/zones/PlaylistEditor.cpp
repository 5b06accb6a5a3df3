#include "UI/zones/PlaylistEditor.h"

#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "UI/kit/StyleSheets.h"
#include "core/RDHelper.h"
#include "core/RDLog.h"
#include "media/MediaDuration.h"

namespace {

// Shows the file selected in the desktop's file manager, or opens its folder when none answers.
void showInFileManager(const QString& path) {
    const QString url = QUrl::fromLocalFile(path).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url} << QString();
    const QString folder = QFileInfo(path).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        RDLOG("no session bus, opening folder %s\n", qPrintable(folder));
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder] {
        if (watcher->isError()) {
            RDLOG("file manager did not answer (%s), opening folder %s\n",
                  qPrintable(watcher->error().message()), qPrintable(folder));
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        }
        watcher->deleteLater();
    });
}

}  // namespace

PlaylistTable::PlaylistTable(QWidget* parent) : QTableWidget(0, 2, parent) {
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(30);
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setAcceptDrops(false);  // drops go to the PlaylistEditor around it
    viewport()->setAcceptDrops(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

PlaylistEditor::PlaylistEditor(QWidget* parent)
    : QWidget(parent), m_view(new PlaylistTable(this)), m_add(new QPushButton(this)) {
    setAcceptDrops(true);
    m_add->setIcon(QIcon(QStringLiteral(":/resources/add.png")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_add, 0, Qt::AlignLeft);
    connect(m_add, &QPushButton::clicked, this, &PlaylistEditor::onClickAddFile);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = m_view->rowAt(at.y());
        if (row >= 0) {
            selectRow(row);
        }
        contextMenu()->popup(m_view->viewport()->mapToGlobal(at));
    });
    retranslate();
}

void PlaylistEditor::retranslate() {
    m_view->setHorizontalHeaderLabels({translate("File Name"), translate("Duration")});
    m_view->setAccessibleName(translate("Audio Medias"));
    m_add->setText(translate("Add File"));
    m_add->setAccessibleName(m_add->text());
    if (m_menu) {
        const QList<QAction*> actions = m_menu->actions();
        const char* const texts[] = {"Add File", "Open In Explorer", "Top", "Delete"};
        for (int i = 0; i < actions.size() && i < 4; ++i) {
            actions[i]->setText(translate(QLatin1String(texts[i])));
        }
    }
}

QMenu* PlaylistEditor::contextMenu() {
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setStyleSheet(StyleSheets::menuStyleSheet());
        m_menu->addAction(translate("Add File"), this, &PlaylistEditor::onClickAddFile);
        m_menu->addAction(translate("Open In Explorer"), this, &PlaylistEditor::onClickLocationFile);
        m_menu->addAction(translate("Top"), this, &PlaylistEditor::onClickTopFile);
        m_menu->addAction(translate("Delete"), this, &PlaylistEditor::onClickDeleteFile);
    }
    const bool onRow = selectedRow() >= 0;
    const QList<QAction*> actions = m_menu->actions();
    for (int i = 1; i < actions.size(); ++i) {
        actions[i]->setEnabled(onRow);
    }
    return m_menu;
}

void PlaylistEditor::setFiles(const QStringList& paths) {
    m_files = paths;
    m_durations.clear();
    for (const QString& path : paths) {
        m_durations.append(MediaDuration::seconds(path));
    }
    redraw();
}

void PlaylistEditor::addFiles(const QStringList& paths) {
    QStringList playable;
    QList<double> durations;
    QStringList refused;
    for (const QString& path : paths) {
        const double seconds = MediaDuration::seconds(path);
        if (seconds > 0) {
            playable.append(path);
            durations.append(seconds);
        } else {
            refused.append(RDHelper::fileName(path));
        }
    }
    if (!refused.isEmpty()) {
        RDLOG("files not added, not readable as audio: %s\n", qPrintable(refused.join(QStringLiteral(", "))));
        emit message(
            translate("Not an audio file that can be played: %1").arg(refused.join(QStringLiteral(", "))));
    }
    const int selected = selectedRow();
    int at = selected >= 0 ? selected + 1 : static_cast<int>(m_files.size());
    for (int i = 0; i < playable.size(); ++i, ++at) {
        m_files.insert(at, playable.at(i));
        m_durations.insert(at, durations.at(i));
    }
    redraw();
    if (selected >= 0) {
        selectRow(selected);
    }
}

int PlaylistEditor::selectedRow() const {
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void PlaylistEditor::selectRow(int row) {
    if (row < 0 || row >= m_view->rowCount()) {
        m_view->clearSelection();
        return;
    }
    m_view->selectRow(row);
}

void PlaylistEditor::updatePlayingFile(int index) {
    RDLOG("updatePlayingFile %d\n", index);
    m_playing = index;
    for (int row = 0; row < m_view->rowCount(); ++row) {
        colourRow(row);
    }
}

bool PlaylistEditor::acceptsDrop(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().isEmpty()) {
        return false;
    }
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || QFileInfo(url.toLocalFile()).suffix() != QLatin1String("mp3")) {
            return false;
        }
    }
    return true;
}

void PlaylistEditor::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrop(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void PlaylistEditor::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrop(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void PlaylistEditor::dropEvent(QDropEvent* event) {
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        paths.append(url.toLocalFile());
    }
    event->acceptProposedAction();
    addFiles(paths);
}

void PlaylistEditor::onClickAddFile() {
    const QStringList paths =
        QFileDialog::getOpenFileNames(this, translate("Add File"), QString(), QStringLiteral("*.mp3"));
    if (!paths.isEmpty()) {
        addFiles(paths);
    }
}

void PlaylistEditor::onClickLocationFile() {
    const int row = selectedRow();
    if (row >= 0) {
        showInFileManager(QDir::toNativeSeparators(m_files.at(row)));
    }
}

void PlaylistEditor::onClickTopFile() {
    const int row = selectedRow();
    if (row <= 0) {
        return;
    }
    m_files.move(row, 0);
    m_durations.move(row, 0);
    redraw();
    selectRow(0);
}

void PlaylistEditor::onClickDeleteFile() {
    const int row = selectedRow();
    if (row < 0) {
        return;
    }
    m_files.removeAt(row);
    m_durations.removeAt(row);
    redraw();
}

void PlaylistEditor::redraw() {
    m_view->clearSelection();
    m_view->setRowCount(static_cast<int>(m_files.size()));
    for (int row = 0; row < m_files.size(); ++row) {
        auto* name = new QTableWidgetItem(RDHelper::fileName(m_files.at(row)));
        name->setToolTip(m_files.at(row));
        const double seconds = m_durations.value(row);
        auto* duration =
            new QTableWidgetItem(seconds > 0 ? RDHelper::formatDuration(seconds) : QStringLiteral("--:--"));
        if (seconds <= 0) {
            duration->setToolTip(translate("This file cannot be read"));
        }
        m_view->setItem(row, 0, name);
        m_view->setItem(row, 1, duration);
        colourRow(row);
    }
}

void PlaylistEditor::colourRow(int row) {
    const QColor colour = row == m_playing ? QColor(0xff, 0, 0) : QColor(0, 0, 0);
    for (int column = 0; column < 2; ++column) {
        if (QTableWidgetItem* item = m_view->item(row, column)) {
            item->setForeground(colour);
        }
    }
}
