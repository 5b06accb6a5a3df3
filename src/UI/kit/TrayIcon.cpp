#include "UI/kit/TrayIcon.h"

#include <QDebug>
#include <QIcon>
#include <QMenu>

#include "UI/kit/StyleSheets.h"
#include "core/RDLocalize.h"

RDTrayIcon::RDTrayIcon(QObject* parent) : QSystemTrayIcon(parent), m_menu(new QMenu) {
    m_open = m_menu->addAction(translate("Open"));
    m_menu->addSeparator();
    m_exit = m_menu->addAction(translate("Exit"));
    m_menu->setStyleSheet(RDStyle::menuStyleSheet());
    connect(m_open, &QAction::triggered, this, &RDTrayIcon::openRequested);
    connect(m_exit, &QAction::triggered, this, &RDTrayIcon::exitRequested);
    connect(this, &QSystemTrayIcon::activated, this, &RDTrayIcon::onActivated);
    setIcon(QIcon(QStringLiteral(":/resources/icon.png")));
    setContextMenu(m_menu);
    setVisible(true);
}

RDTrayIcon::~RDTrayIcon() {
    setContextMenu(nullptr);
    delete m_menu;  // a menu has no parent object: it is a top-level widget
}

void RDTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
    qDebug() << "reason " << reason;
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger ||
        reason == QSystemTrayIcon::MiddleClick) {
        emit openRequested();
    }
}
