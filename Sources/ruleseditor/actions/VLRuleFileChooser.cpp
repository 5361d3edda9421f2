/*
 * Asks the user for a folder, a file to open or a file to save, and returns the chosen path. Each
 * question goes to a replacement function if one was set, otherwise to a modal dialog. An empty
 * string from the dialog means that nothing was chosen.
 */
#include "ruleseditor/actions/VLRuleFileChooser.h"

#include "ui/files/VLFileDialog.h"

namespace {
// Shared by the whole program: a replacement stays in force for later calls until it is set again.
VLRuleFileChooser::FolderChooser g_folderChooser;
VLRuleFileChooser::OpenChooser g_openChooser;
VLRuleFileChooser::SaveChooser g_saveChooser;
}

QString VLRuleFileChooser::chooseFolder(QWidget *parent, const QString &startFolder)
{
    // The replacement's answer is returned unchanged, and no dialog is created.
    if (g_folderChooser)
        return g_folderChooser(parent, startFolder);
    VLFileDialog dialog(parent, QString(), startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return dialog.exec() == QDialog::Accepted && !dialog.chosen().isEmpty() ? dialog.chosen().first() : QString();
}

QString VLRuleFileChooser::chooseFileToOpen(QWidget *parent, const QString &startFolder, const QStringList &extensions)
{
    if (g_openChooser)
        return g_openChooser(parent, startFolder, extensions);
    QStringList patterns;
    // Extensions come without the dot: "rule" and "txt" give the filter "(*.rule *.txt)". With an
    // empty list no name filter is set.
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    VLFileDialog dialog(parent, QString(), startFolder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!patterns.isEmpty())
        dialog.setNameFilter(QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' '))));
    return dialog.exec() == QDialog::Accepted && !dialog.chosen().isEmpty() ? dialog.chosen().first() : QString();
}

QString VLRuleFileChooser::chooseFileToSave(QWidget *parent, const QString &proposedPath)
{
    if (g_saveChooser)
        return g_saveChooser(parent, proposedPath);
    VLFileDialog dialog(parent, QString(), proposedPath);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QFileDialog::tr("Rule files (*.rule)"));
    // The import lists rule files only: a name without the extension gets it.
    dialog.setDefaultSuffix(QStringLiteral("rule"));
    dialog.selectFile(proposedPath);
    if (dialog.exec() != QDialog::Accepted || dialog.chosen().isEmpty())
        return {};
    return dialog.chosen().first();
}

void VLRuleFileChooser::setFolderChooser(FolderChooser chooser)
{
    // Passing an empty function brings the dialog back, since chooseFolder tests for one; the two
    // setters below work alike.
    g_folderChooser = std::move(chooser);
}

void VLRuleFileChooser::setOpenChooser(OpenChooser chooser)
{
    g_openChooser = std::move(chooser);
}

void VLRuleFileChooser::setSaveChooser(SaveChooser chooser)
{
    g_saveChooser = std::move(chooser);
}
