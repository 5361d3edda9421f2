#include "ui/mainwindow/VLFileChooser.h"

#include "ui/files/VLUserFileCall.h"

#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

namespace {

VLFileChooser *&installedChooser()
{
    static VLFileChooser *chooser = nullptr;
    return chooser;
}

// A file dialog whose Choose button takes folders as they are, instead of
// opening them. The chosen files may be on a drive that does not answer: they
// are looked at in the background, the dialog showing it is busy meanwhile
// and staying open to Cancel.
class FilesAndFoldersDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (chosen.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        m_check.run(
            [chosen] {
                return std::all_of(chosen.cbegin(), chosen.cend(),
                                   [](const QString &path) { return QFileInfo::exists(path); });
            },
            [this](bool allExist) {
                unsetCursor();
                if (!isVisible())
                    return;
                if (allExist)
                    QDialog::accept();
                else
                    QFileDialog::accept();
            },
            [this] { setCursor(Qt::BusyCursor); });
    }

    void done(int result) override
    {
        m_check.cancel();
        unsetCursor();
        QFileDialog::done(result);
    }

private:
    VLUserFileCall m_check{this};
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

namespace {

QString patternsOf(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return patterns.join(u' ');
}

void openDialog(QFileDialog *dialog, VLFileChooser::Completion done)
{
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

} // namespace

void VLFileChooser::chooseFile(QWidget *parent, const QString &filterName, const QStringList &extensions,
                               Completion done)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(filterName, patternsOf(extensions)));
    openDialog(dialog, std::move(done));
}

void VLFileChooser::chooseFilesAndFolders(QWidget *parent, const QStringList &extensions, Completion done)
{
    auto *dialog = new FilesAndFoldersDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!extensions.isEmpty())
        dialog->setNameFilters({QObject::tr("Videos (%1)").arg(patternsOf(extensions)), QObject::tr("All Files (*)")});
    openDialog(dialog, std::move(done));
}
