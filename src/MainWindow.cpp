#include "MainWindow.h"

#include <QIcon>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setStyleSheet(QStringLiteral("QMainWindow{background-color:#ffffff;};"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));
    resize(1000, 700);
    retranslate();
}

MainWindow::~MainWindow() = default;

void MainWindow::retranslate() {
    setWindowTitle(translate("Quorva Audio Manager"));
}
