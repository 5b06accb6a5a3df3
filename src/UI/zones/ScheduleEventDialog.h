#pragma once
// Asks for one time event of a schedule: the time ("HH:mm") and whether the zone starts or stops
// then. GUI thread.

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimeEdit;

class ScheduleEventDialog : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    explicit ScheduleEventDialog(QWidget* parent = nullptr);

    // Fills from an event line "op;HH:mm;": op 1 checks "Stop", anything else "Start".
    void setLine(const QString& line);
    // "%1;%2;": the checked action (0 start, 1 stop) and the time as "HH:mm".
    QString line() const;
    QTimeEdit* timeEdit() const { return m_time; }
    QRadioButton* startButton() const { return m_start; }
    QRadioButton* stopButton() const { return m_stop; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    void retranslate() override;

private:
    QLabel* m_timeLabel;
    QTimeEdit* m_time;
    QButtonGroup* m_group;
    QRadioButton* m_start;
    QRadioButton* m_stop;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};
