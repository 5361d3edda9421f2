#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The file choosers of the rules editor, modal dialogs by default. Tests
// replace them with answers of their own; an empty answer is a cancel.
class VLRuleFileChooser {
public:
    using FolderChooser = std::function<QString(QWidget *parent, const QString &startFolder)>;
    using OpenChooser = std::function<QString(QWidget *parent, const QString &startFolder, const QStringList &extensions)>;
    using SaveChooser = std::function<QString(QWidget *parent, const QString &proposedPath)>;

    static QString chooseFolder(QWidget *parent, const QString &startFolder);
    static QString chooseFileToOpen(QWidget *parent, const QString &startFolder, const QStringList &extensions);
    static QString chooseFileToSave(QWidget *parent, const QString &proposedPath);

    // None restores the dialog.
    static void setFolderChooser(FolderChooser chooser);
    static void setOpenChooser(OpenChooser chooser);
    static void setSaveChooser(SaveChooser chooser);
};
