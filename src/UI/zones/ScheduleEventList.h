#pragma once
// The time events of a schedule, one row per event line ("op;HH:mm;") kept in time order: the time,
// the start or stop icon, and edit and delete buttons; an add button below. GUI thread.

#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include "core/RDLocalize.h"

class QTableWidget;

// The edit and delete buttons of one row; they know their row.
class ScheduleEventEditButton : public QPushButton {
    Q_OBJECT
public:
    ScheduleEventEditButton(int row, QWidget* parent);
    int row() const { return m_row; }

private:
    int m_row;
};

class ScheduleEventDeleteButton : public QPushButton {
    Q_OBJECT
public:
    ScheduleEventDeleteButton(int row, QWidget* parent);
    int row() const { return m_row; }

private:
    int m_row;
};

class ScheduleEventList : public QWidget, public RDLocalize {
    Q_OBJECT
public:
    explicit ScheduleEventList(QWidget* parent = nullptr);

    // Lines of text split at "\n", empty ones dropped, kept in the order given.
    void setEvents(const QString& text);
    // Every line followed by "\n".
    QString events() const;
    const QStringList& lines() const { return m_lines; }
    // Before the first line whose time field (compared as text) is not smaller, else at the end.
    void insertLine(const QString& line);
    void removeLine(int row);
    // Edit of row: the old line goes, the new one is inserted in time order (nothing when equal).
    void replaceLine(int row, const QString& line);
    QTableWidget* table() const { return m_table; }
    QPushButton* addButton() const { return m_add; }
    void retranslate() override;

signals:
    void clickAddOperator();

public slots:
    void onClickEditWidget(ScheduleEventEditButton* widget);
    void onClickDeleteWidget(ScheduleEventDeleteButton* widget);

private:
    void redraw();

    QTableWidget* m_table;
    QPushButton* m_add;
    QStringList m_lines;
};
