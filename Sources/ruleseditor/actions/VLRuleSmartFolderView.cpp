#include "ruleseditor/actions/VLRuleSmartFolderView.h"

#include "ruleseditor/actions/VLRuleActionViewGeometry.h"
#include "ruleseditor/actions/VLRuleFileChooser.h"

#include "VLSandboxHelper.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QDir>

#include <QStyle>
#include <QToolButton>

VLRuleSmartFolderView::VLRuleSmartFolderView(const QRect &frame, QWidget *parent)
    : VLRuleSmartActionView(frame, parent)
{
    m_chooseButton = new QToolButton(this);
    m_chooseButton->setAutoRaise(true);
    m_chooseButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_chooseButton->setAccessibleName(tr("Choose Folder"));
    m_chooseButton->setToolTip(tr("Choose Folder"));
    connect(m_chooseButton, &QToolButton::clicked, this, &VLRuleSmartFolderView::chooseFolder);
    setTitle(tr("Folder"));
}

void VLRuleSmartFolderView::layoutParts(int superviewWidth, const QRect &frame)
{
    if (m_chooseButton)
        m_chooseButton->setGeometry(VLRuleActionViewGeometry::folderButtonFrame(superviewWidth, frame));
    VLRuleSmartActionView::layoutParts(superviewWidth, frame);
}

void VLRuleSmartFolderView::chooseFolder()
{
    // The folder shown may be on a drive that does not answer: the chooser
    // opens at its nearest folder that answers in time, else at home.
    m_startFolderLook.runWithin(
        StartFolderLimit, [shown = objectValue().toString()] { return VLUserFileCall::nearestFolder(shown); },
        [this](const QString &folder) { chooseFolderFrom(folder.isEmpty() ? QDir::homePath() : folder); },
        QString());
}

void VLRuleSmartFolderView::chooseFolderFrom(const QString &startFolder)
{
    const QString path = VLRuleFileChooser::chooseFolder(window(), startFolder);
    if (path.isEmpty())
        return;
    setObjectValue(path);
    // The folder is taken even when no bookmark can be kept; the helper logs.
    // Keeping it looks at the folder: in the background.
    VLDispatchQueue::global()->async([path] {
        QString error;
        VLSandboxHelper::sharedSandboxHelper()->storeBookmarkFor(path, &error);
    });
}
