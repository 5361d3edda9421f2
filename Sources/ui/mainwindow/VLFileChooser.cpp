#include "ui/mainwindow/VLFileChooser.h"

#include "ui/files/VLUserFileCall.h"
#include "ui/mainwindow/VLKeyUpFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include <algorithm>
#include <utility>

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
class FilesAndFoldersDialog : public VLKeyUpFileDialog {
public:
    using VLKeyUpFileDialog::VLKeyUpFileDialog;

    void accept() override
    {
        const QStringList chosen = chosenFiles();
        if (chosen.isEmpty()) {
            VLKeyUpFileDialog::accept();
            return;
        }
        m_check.run(
            [chosen] {
                return std::all_of(chosen.cbegin(), chosen.cend(),
                                   [](const QString &path) { return QFileInfo::exists(path); });
            },
            [this, chosen](bool allExist) {
                unsetCursor();
                if (!isVisible())
                    return;
                whenKeysAreUp([this, chosen, allExist] {
                    m_chosen = chosen;
                    // The file dialog's own answer (it names a missing file)
                    // when not all of them are there.
                    if (allExist)
                        QDialog::accept();
                    else
                        QFileDialog::accept();
                });
            },
            [this] { setCursor(Qt::BusyCursor); });
    }

    void done(int result) override
    {
        m_check.cancel();
        unsetCursor();
        VLKeyUpFileDialog::done(result);
    }

    // What the dialog was accepted with.
    QStringList chosen() const { return m_chosen.isEmpty() ? selectedFiles() : m_chosen; }

private:
    // The names in the file name field, when they are there: the list selects
    // only the names its filter shows, so selectedFiles() would lose a name
    // typed beside a video ("Film.mkv" "notes.txt") without a word. Else
    // (the field names something else than the list's choice) the list's.
    QStringList chosenFiles() const
    {
        const QStringList selected = selectedFiles();
        const auto *field = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!field || field->text().trimmed().isEmpty())
            return selected;
        const QString text = field->text();
        QStringList names;
        if (text.contains(u'"')) {
            // "one" "two": every second piece is a name.
            const QStringList pieces = text.split(u'"');
            for (qsizetype i = 1; i < pieces.size(); i += 2)
                names.append(pieces.at(i));
        } else {
            names.append(text);
        }
        const QDir folder = directory();
        QStringList typed;
        for (QString name : std::as_const(names)) {
            if (name.isEmpty())
                continue;
            if (name == u'~' || name.startsWith(QStringLiteral("~/")))
                name.replace(0, 1, QDir::homePath());
            typed.append(QDir::cleanPath(folder.absoluteFilePath(name)));
        }
        const bool namesTheSelection = std::all_of(selected.cbegin(), selected.cend(), [&typed](const QString &path) {
            return typed.contains(QDir::cleanPath(path));
        });
        return namesTheSelection && !typed.isEmpty() ? typed : selected;
    }

    VLUserFileCall m_check{this};
    QStringList m_chosen;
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

// `chosen` answers what the accepted dialog was accepted with.
void openDialog(QFileDialog *dialog, std::function<QStringList()> chosen, VLFileChooser::Completion done)
{
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [chosen = std::move(chosen), done = std::move(done)](int result) {
        QList<QUrl> urls;
        if (result == QDialog::Accepted) {
            for (const QString &path : chosen())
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
    auto *dialog = new VLKeyUpFileDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(filterName, patternsOf(extensions)));
    openDialog(dialog, [dialog] { return dialog->selectedFiles(); }, std::move(done));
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
    openDialog(dialog, [dialog] { return dialog->chosen(); }, std::move(done));
}
