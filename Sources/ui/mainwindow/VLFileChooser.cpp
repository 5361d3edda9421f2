#include "ui/mainwindow/VLFileChooser.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

VLFileChooser *&installedChooser()
{
    static VLFileChooser *chooser = nullptr;
    return chooser;
}

// A file dialog whose Choose button takes folders as they are, instead of
// opening them.
class FilesAndFoldersDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        const bool allExist = !chosen.isEmpty() && std::all_of(chosen.cbegin(), chosen.cend(), [](const QString &path) {
            return QFileInfo::exists(path);
        });
        if (allExist) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace

VLFileChooser *VLFileChooser::shared()
{
    static VLFileChooser dialogChooser;
    return installedChooser() ? installedChooser() : &dialogChooser;
}

void VLFileChooser::setShared(VLFileChooser *chooser)
{
    installedChooser() = chooser;
}

void VLFileChooser::chooseFile(QWidget *parent, const QString &filterName, const QStringList &extensions,
                               Completion done)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    dialog->setNameFilters({QStringLiteral("%1 (%2)").arg(filterName, patterns.join(u' ')), QObject::tr("All Files (*)")});
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        QList<QUrl> urls;
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            urls.append(QUrl::fromLocalFile(dialog->selectedFiles().constFirst()));
        done(urls);
    });
    dialog->open();
}

void VLFileChooser::chooseFilesAndFolders(QWidget *parent, const QStringList &extensions, Completion done)
{
    auto *dialog = new FilesAndFoldersDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    if (!patterns.isEmpty())
        dialog->setNameFilters({QObject::tr("Videos (%1)").arg(patterns.join(u' ')), QObject::tr("All Files (*)")});
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        QList<QUrl> urls;
        if (result == QDialog::Accepted) {
            for (const QString &path : dialog->selectedFiles())
                urls.append(QUrl::fromLocalFile(path));
        }
        done(urls);
    });
    dialog->open();
}
