#pragma once
// The application's only top-level window. GUI thread.

#include <QMainWindow>

#include "RDLocalize.h"

class MainWindow : public QMainWindow, public RDLocalize {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void retranslate() override;
};
