#pragma once
// "About" page of the options: version, build date and contact, the contact selectable for copying.
// GUI thread.

#include <array>

#include "UI/kit/ToastFrame.h"
#include "core/RDLocalize.h"

class QLabel;

class OptionsHelpWidget : public ToastFrame, public RDLocalize {
    Q_OBJECT
public:
    explicit OptionsHelpWidget(QWidget* parent = nullptr);

    static QString version();
    static QString buildDate();  // dd-MM-yyyy
    static QString contact();
    QLabel* caption(int row) const { return m_captions.at(row); }
    QLabel* value(int row) const { return m_values.at(row); }
    void retranslate() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<QLabel*, 3> m_captions{};
    std::array<QLabel*, 3> m_values{};
};
