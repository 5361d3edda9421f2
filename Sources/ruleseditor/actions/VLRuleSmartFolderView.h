#pragma once

#include "ruleseditor/actions/VLRuleSmartActionView.h"

// The folder control: a naming-pattern control with a button that chooses a
// folder; the folder's path becomes the pattern, labels in braces tokens.
class VLRuleSmartFolderView : public VLRuleSmartActionView {
    Q_OBJECT
public:
    explicit VLRuleSmartFolderView(const QRect &frame, QWidget *parent = nullptr);

    QToolButton *chooseButton() const { return m_chooseButton; }
    void chooseFolder();

protected:
    void layoutParts(int superviewWidth, const QRect &frame) override;

private:
    QToolButton *m_chooseButton = nullptr;
};
