#pragma once
// The program's tray icon with its "Open" / "Exit" menu, visible from its creation. It is rebuilt on a
// language change, so its texts are set once. GUI thread.

#include <QSystemTrayIcon>

class QAction;
class QMenu;

class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    QMenu* menu() const { return m_menu; }
    QAction* openAction() const { return m_open; }
    QAction* exitAction() const { return m_exit; }

signals:
    // "Open", or a double, single or middle click on the icon.
    void openRequested();
    void exitRequested();

private slots:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

private:
    QMenu* m_menu;
    QAction* m_open;
    QAction* m_exit;
};
