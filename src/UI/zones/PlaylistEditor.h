#pragma once
// The playlist editor of an "Audio Medias" zone: one row per file with its name and play time, an
// add button below, a context menu ("Open In Explorer", "Top", "Delete") and drops of ".mp3" files.
// The file now playing is shown in red. GUI thread.

#include <QStringList>
#include <QTableWidget>
#include <QWidget>

#include "core/RDLocalize.h"

class QMenu;
class QMimeData;
class QPushButton;

// The table that carries the rows; drops are handled by its PlaylistEditor.
class PlaylistTable : public QTableWidget {
    Q_OBJECT
public:
    explicit PlaylistTable(QWidget* parent = nullptr);
};

class PlaylistEditor : public QWidget, public RDLocalize {
    Q_OBJECT
public:
    explicit PlaylistEditor(QWidget* parent = nullptr);

    void setFiles(const QStringList& paths);
    const QStringList& files() const { return m_files; }
    // Inserts after the selected row, or appends when none is selected, in the order given.
    // Files that cannot be read as audio are left out with a message.
    void addFiles(const QStringList& paths);
    int selectedRow() const;
    void selectRow(int row);
    // Rows at index are red (the zone is playing that file); -1: none.
    void updatePlayingFile(int index);
    int playingIndex() const { return m_playing; }

    // A drag is welcome only when every URL is a local file whose suffix is exactly "mp3".
    static bool acceptsDrop(const QMimeData* data);

    PlaylistTable* view() const { return m_view; }
    QPushButton* addButton() const { return m_add; }
    // The context menu (created on first use).
    QMenu* contextMenu();
    void retranslate() override;

signals:
    // A message for the user (files that cannot be played).
    void message(const QString& text);

public slots:
    void onClickAddFile();
    void onClickLocationFile();
    void onClickTopFile();
    void onClickDeleteFile();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void redraw();
    void colourRow(int row);

    PlaylistTable* m_view;
    QPushButton* m_add;
    QMenu* m_menu = nullptr;
    QStringList m_files;
    QList<double> m_durations;  // seconds, 0 when the file cannot be read
    int m_playing = -1;
};
