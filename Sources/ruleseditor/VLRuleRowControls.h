#pragma once

#include <QString>

class QComboBox;
class QToolButton;
class QWidget;

// The small controls the condition and action rows share, named for
// assistive technology.
class VLRuleRowControls {
public:
    // "+" / "−" buttons with their accessible name and tooltip.
    static QToolButton *rowButton(const QString &text, const QString &name, QWidget *parent);
    // Qt names a combo box after its current text; the title goes along as
    // the description so that assistive tools can tell the pop-ups apart.
    static QComboBox *titledComboBox(const QString &title, QWidget *parent);
};
