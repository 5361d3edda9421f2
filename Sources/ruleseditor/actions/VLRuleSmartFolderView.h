#pragma once

#include "ruleseditor/actions/VLRuleSmartActionView.h"
#include "ui/files/VLUserFileCall.h"

#include <chrono>

// The folder control: a naming-pattern control with a button that chooses a
// folder; the folder's path becomes the pattern, labels in braces tokens.
// The chooser opens at the folder shown once its drive has answered.
class VLRuleSmartFolderView : public VLRuleSmartActionView {
    Q_OBJECT
public:
    explicit VLRuleSmartFolderView(const QRect &frame, QWidget *parent = nullptr);

    QToolButton *chooseButton() const { return m_chooseButton; }
    void chooseFolder();

    // How long the shown folder's drive may take before the chooser opens at
    // home instead.
    static constexpr std::chrono::milliseconds StartFolderLimit{1500};

protected:
    void layoutParts(int superviewWidth, const QRect &frame) override;

private:
    void chooseFolderFrom(const QString &startFolder);

    QToolButton *m_chooseButton = nullptr;
    VLUserFileCall m_startFolderLook{this};
};
