#include "UI/kit/TrayIcon.h"

#include <QDebug>
#include <QIcon>
#include <QMenu>

#include "UI/kit/StyleSheets.h"
#include "core/RDLocalize.h"

TrayIcon::TrayIcon(QObject* parent) : QSystemTrayIcon(parent), m_menu(new QMenu) {
    m_open = m_menu->addAction(translate("Open"));
    m_menu->addSeparator();
    m_exit = m_menu->addAction(translate("Exit"));
    m_menu->setStyleSheet(StyleSheets::menuStyleSheet());
    connect(m_open, &QAction::triggered, this, &TrayIcon::openRequested);
    connect(m_exit, &QAction::triggered, this, &TrayIcon::exitRequested);
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    setIcon(QIcon(QStringLiteral(":/resources/icon.png")));
    setContextMenu(m_menu);
    setVisible(true);
}

TrayIcon::~TrayIcon() {
    setContextMenu(nullptr);
    delete m_menu;  // a menu has no parent object: it is a top-level widget
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
    qDebug() << "reason " << reason;
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger ||
        reason == QSystemTrayIcon::MiddleClick) {
        emit openRequested();
    }
}
