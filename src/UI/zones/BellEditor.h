#pragma once
// The bell editor of a "Bell Ringing" zone: the chosen sound file, how often it rings (once, for a
// number of seconds, or a number of times) and the demo list of the "sounds" folder, whose rows can
// be listened to on this computer and chosen. GUI thread.

#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include "core/RDLocalize.h"

class QAudioOutput;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QMediaPlayer;
class QRadioButton;
class QTableWidget;

// A demo row's play/pause button and its "Select" button; both know their sound file.
class BellPlayButton : public QPushButton {
    Q_OBJECT
public:
    BellPlayButton(const QString& path, QWidget* parent);
    const QString& path() const { return m_path; }
    void showPlaying(bool playing);

private:
    QString m_path;
};

class BellSelectButton : public QPushButton {
    Q_OBJECT
public:
    BellSelectButton(const QString& path, QWidget* parent);
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

class BellEditor : public QWidget, public RDLocalize {
    Q_OBJECT
public:
    explicit BellEditor(QWidget* parent = nullptr);
    ~BellEditor() override;

    QString soundPath() const { return m_path; }
    void setSoundPath(const QString& path);
    // 0 "Once only", 1 "Duration", 2 "Times".
    int soundLoopType() const;
    void setSoundLoopType(int type);
    // The seconds field as a number, 0 when it is not one.
    int soundDuration() const;
    void setSoundDuration(int seconds);
    // The count field as a number, 0 when it is not one.
    int soundLoops() const;
    void setSoundLoops(int count);

    // Lists every "*.mp3" of folder (the program's "sounds" folder unless a test gives one).
    void loadDemoList(const QString& folder = QString());
    const QStringList& demoFiles() const { return m_demoFiles; }
    QString demoFolder() const { return m_folder; }
    // Stops listening.
    void stopPreview();
    // The file being listened to, empty when none plays.
    QString previewPath() const;

    QLabel* pathLabel() const { return m_pathLabel; }
    QPushButton* selectButton() const { return m_select; }
    QRadioButton* loopButton(int type) const;
    QLineEdit* durationEdit() const { return m_duration; }
    QLineEdit* loopsEdit() const { return m_loops; }
    QTableWidget* demoTable() const { return m_demo; }
    void retranslate() override;

signals:
    void message(const QString& text);

public slots:
    void onClickSelectFile();
    void onClickPlayDemo(BellPlayButton* button);
    void onClickSelectDemo(BellSelectButton* button);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPath();
    void refreshPlayButtons();

    QString m_path;
    QLabel* m_pathTitle;
    QLabel* m_pathLabel;
    QPushButton* m_select;
    QLabel* m_repeatLabel;
    QButtonGroup* m_group;
    QRadioButton* m_once;
    QRadioButton* m_forDuration;
    QRadioButton* m_times;
    QLineEdit* m_duration;
    QLabel* m_durationUnit;
    QLineEdit* m_loops;
    QLabel* m_loopsUnit;
    QLabel* m_demoLabel;
    QTableWidget* m_demo;
    QString m_folder;
    QStringList m_demoFiles;
    bool m_folderMissing = false;
    bool m_toldMissing = false;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
};
