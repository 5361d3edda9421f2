#include "ui/menus/VLDestinationMenu.h"

#include "ui/menus/VLPopUpButton.h"

#include "core/application/VLApplication.h"

#include "VLSandboxHelper.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include "ui/files/VLFileDialog.h"
#include "ui/files/VLPortalFileChooser.h"

#include <QFileDialog>
#include <QPointer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>

namespace {

QIcon menuIcon(const QIcon &icon)
{
    return QIcon(icon.pixmap(14, 14));
}

// Every item is a folder: the icon is the theme's folder icon, which asks
// nothing of the folder (an icon looked up for the path itself would wait on
// its drive, here on the main thread).
QIcon folderIcon()
{
    return menuIcon(QFileIconProvider().icon(QFileIconProvider::Folder));
}

QIcon applicationIcon()
{
    return menuIcon(QIcon::fromTheme(QStringLiteral("org.vidlore.Vidlore"),
                                     QFileIconProvider().icon(QFileIconProvider::Folder)));
}

} // namespace

VLDestinationMenu::VLDestinationMenu(QObject *parent) : VLMenu(parent)
{
    const QString movies = VLApplication::moviesFolder();
    QString title = localized("Vidlore Folder");
    title.replace(QLatin1String("Vidlore"), VLApplication::applicationName());
    addItemWithObject(title, QUrl::fromLocalFile(VLApplication::defaultDestinationFolder()))
        ->setIcon(applicationIcon());
    addItemWithObject(localized("Movies Folder"), QUrl::fromLocalFile(movies))->setIcon(folderIcon());
    addSeparator();
    addItemWithObject(localized("Current Location"), nullObject())->setIcon(folderIcon());
    addSeparator();
    QStandardItem *other = addItemWithObject(localized("Other..."), QVariant());
    other->setData(true, ActionRole);
}

int VLDestinationMenu::itemForObject(const QVariant &object)
{
    if (object.metaType() != QMetaType::fromType<QUrl>())
        return -1;
    const int row = rowForObject(object);
    return row >= 0 ? row : addCustomItemForURL(object.toUrl());
}

int VLDestinationMenu::addCustomItemForURL(const QUrl &url)
{
    const QString path = url.toLocalFile();
    QString title = url.fileName();
    if (title.isEmpty())
        title = QFileInfo(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path).fileName();
    auto *item = new QStandardItem(title);
    item->setEditable(false);
    item->setData(QVariant(url), RepresentedObjectRole);
    item->setIcon(folderIcon());
    const int row = rowCount() - 2;
    insertRow(row, item);
    ++m_numberOfCustomItems;
    if (m_numberOfCustomItems == 1) {
        insertSeparator(row);
        return row + 1;
    }
    return row;
}

void VLDestinationMenu::performAction(int, VLPopUpButton *sender)
{
    if (sender && !m_delegate)
        m_delegate = sender;
    selectCustomFolder();
}

void VLDestinationMenu::selectCustomFolder()
{
    // The desktop's own chooser where it runs (out of this process, no drive
    // it shows can hold the window); without an answer from it, the dialog.
    if (VLPortalFileChooser::isRunning()) {
        VLPortalFileChooser::Options options;
        options.title = localized("Choose Destination Folder");
        options.directory = true;
        VLPortalFileChooser::openFile(options, [menu = QPointer<VLDestinationMenu>(this)](bool answered,
                                                                                         const QStringList &paths) {
            if (!menu)
                return;
            if (!answered)
                menu->openFolderDialog();
            else
                menu->finishChoosing(paths.isEmpty() ? QUrl() : QUrl::fromLocalFile(paths.first()));
        });
        return;
    }
    openFolderDialog();
}

void VLDestinationMenu::openFolderDialog()
{
    QWidget *window = m_delegate ? m_delegate->window() : nullptr;
    auto *chooser = new VLFileDialog(window, localized("Choose Destination Folder"));
    chooser->setObjectName(QLatin1String(ChooserObjectName));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
        const QStringList chosen = chooser->chosen();
        finishChoosing(result == QDialog::Accepted && !chosen.isEmpty() ? QUrl::fromLocalFile(chosen.first()) : QUrl());
    });
    chooser->open();
}

void VLDestinationMenu::finishChoosing(const QUrl &url)
{
    if (!url.isValid() || !url.isLocalFile()) {
        if (m_delegate)
            m_delegate->revertSelection();
        return;
    }
    // A folder whose grant cannot be stored is still offered. Storing it
    // looks at the folder, which may be on a drive that does not answer: it
    // is done in the background.
    VLDispatchQueue::global()->async([folder = url.toLocalFile()] {
        QString error;
        VLSandboxHelper::sharedSandboxHelper()->storeBookmarkFor(folder, &error);
    });
    const int row = addCustomItemForURL(url);
    if (m_delegate) {
        m_delegate->setCurrentIndex(row);
        m_delegate->setPreviousItem(row);
        emit m_delegate->triggered();
    }
}
