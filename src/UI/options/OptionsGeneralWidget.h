#pragma once
// "General" page of the options: the user-interface language (applied at once to every open window)
// and the start at log-in switch. Every change is stored in "conf.ini" at once. GUI thread.

#include <QStringList>

#include "UI/kit/ToastFrame.h"
#include "core/RDLocalize.h"

class QComboBox;
class QLabel;
class SwitchControl;

class OptionsGeneralWidget : public ToastFrame, public RDLocalize {
    Q_OBJECT
public:
    explicit OptionsGeneralWidget(QWidget* parent = nullptr);

    QComboBox* languageCombo() const { return m_languageCombo; }
    SwitchControl* startupSwitch() const { return m_switch; }
    void retranslate() override;

public slots:
    void onLanguageChanged(int index);
    void onSwitchChanged(bool checked);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fillLanguages();

    QLabel* m_languageLabel;
    QComboBox* m_languageCombo;
    QLabel* m_startupLabel;
    SwitchControl* m_switch;
    QStringList m_names;         // language names (file base names), as item data
    QStringList m_displayNames;  // their display names in the current language
};
