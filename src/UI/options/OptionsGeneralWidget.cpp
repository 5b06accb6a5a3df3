/*
 * Builds the "General" options page, which holds a language list and a start-at-log-in switch,
 * each stored as soon as it changes. The constructor fills the list and sets the switch from the
 * stored settings before connecting either one, so restoring that state writes nothing. After
 * that, onLanguageChanged stores the choice and switches the program's language, and
 * onSwitchChanged updates the system autostart entry and the setting. retranslate refreshes the
 * captions and the list's display names, finding each item by the language name kept as its item
 * data, and then lays out the fixed-position controls again.
 */
#include "UI/options/OptionsGeneralWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <algorithm>

#include "UI/kit/SwitchControl.h"
#include "core/RDConfigure.h"
#include "core/RDLog.h"
#include "platform/Autostart.h"

OptionsGeneralWidget::OptionsGeneralWidget(QWidget* parent)
    : ToastFrame(parent),
      m_languageLabel(new QLabel(this)),
      m_languageCombo(new QComboBox(this)),
      m_startupLabel(new QLabel(this)),
      m_switch(new SwitchControl(this)) {
    m_languageLabel->setBuddy(m_languageCombo);
    fillLanguages();
    m_switch->setChecked(RDConfigure().runAtStartup());
    retranslate();
    // Connected after filling, so that filling stores nothing.
    connect(m_languageCombo, &QComboBox::currentIndexChanged, this, &OptionsGeneralWidget::onLanguageChanged);
    // The switch was set from the stored value above, before this connection, so setting it
    // neither touches autostart nor rewrites the setting.
    connect(m_switch, &SwitchControl::toggled, this, &OptionsGeneralWidget::onSwitchChanged);
}

void OptionsGeneralWidget::fillLanguages() {
    RDLocalize::languageList(m_names, m_displayNames);
    // Directory order differs between file systems: keep the list in one order for everyone.
    QList<int> order;
    for (int i = 0; i < m_names.size(); ++i) {
        order << i;
    }
    // Indices are sorted instead of the names themselves because m_names and m_displayNames are
    // parallel lists; for names {"fr", "en"} the order becomes {1, 0}.
    std::sort(order.begin(), order.end(), [this](int a, int b) { return m_names[a] < m_names[b]; });
    const QSignalBlocker blocker(m_languageCombo);
    m_languageCombo->clear();
    for (int i : order) {
        // A language file without its own display name still shows up, under its file name.
        const QString shown = m_displayNames[i].isEmpty() ? m_names[i] : m_displayNames[i];
        m_languageCombo->addItem(shown, m_names[i]);
    }
    // The current language is matched exactly and case-sensitively against item data; when it is
    // not in the list, the first entry is selected instead.
    const int current = m_languageCombo->findData(RDLocalize::currentLanguage(), Qt::UserRole,
                                                  Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_languageCombo->setCurrentIndex(current >= 0 ? current : 0);
}

void OptionsGeneralWidget::onLanguageChanged(int index) {
    // Guards against -1, which the combo reports when it has no selection.
    if (index < 0 || index >= m_languageCombo->count()) {
        return;
    }
    const QString name = m_languageCombo->itemData(index).toString();
    // Choosing the language already in use stores and reloads nothing.
    if (name == RDLocalize::currentLanguage()) {
        return;
    }
    RDConfigure().storeLanguage(name);
    RDLOG("language %s\n", qPrintable(name));
    // Retranslates every open window, this page included (its list gets the new display names).
    RDLocalize::setLanguage(name);
}

void OptionsGeneralWidget::onSwitchChanged(bool checked) {
    // The system setting is changed first and the stored value second, on every toggle in either
    // direction.
    Autostart::setRunAtStartup(checked);
    RDConfigure().storeRunAtStartup(checked);
    RDLOG("run at start up %s\n", checked ? "on" : "off");
}

void OptionsGeneralWidget::retranslate() {
    m_languageLabel->setText(translate("Language"));
    m_languageCombo->setAccessibleName(translate("Language"));
    m_startupLabel->setText(translate("Run at start up"));
    m_switch->setAccessibleName(translate("Run at start up"));
    // The display names come from the table of the language now loaded.
    QStringList names;
    // The names are read again together with the display names, and each combo item is found by
    // the name in its item data, so the sorted order stays and only the texts change; an item
    // whose name is no longer listed keeps its old text.
    RDLocalize::languageList(names, m_displayNames);
    m_names = names;
    const QSignalBlocker blocker(m_languageCombo);
    for (int item = 0; item < m_languageCombo->count(); ++item) {
        const int i = m_names.indexOf(m_languageCombo->itemData(item).toString());
        if (i >= 0) {
            m_languageCombo->setItemText(item, m_displayNames[i].isEmpty() ? m_names[i] : m_displayNames[i]);
        }
    }
    // A resize event of the current size is sent to the page itself, so the controls are placed
    // again after their texts changed.
    QResizeEvent event(size(), size());
    resizeEvent(&event);
}

void OptionsGeneralWidget::resizeEvent(QResizeEvent* event) {
    ToastFrame::resizeEvent(event);
    // Positions are fixed pixels and do not depend on the page size.
    m_languageLabel->setGeometry(10, 10, 150, 30);
    m_languageCombo->setGeometry(160, 15, 200, 20);
    m_startupLabel->setGeometry(10, 50, 150, 30);
    m_switch->setGeometry(160, 55, 45, 20);
}
