#pragma once

#include "ui/menus/VLMenu.h"

#include <QPointer>
#include <QUrl>

class VLPopUpButton;

// The output folders: "Vidlore Folder" (the default destination), "Movies
// Folder", "Current Location" (the null object: next to the source file),
// the folders added to this menu, and "Other...", which asks for a folder.
// Folder items carry the folder's file URL as represented object. The menu
// keeps no list of its own; a chosen folder is stored as a grant so the
// program can write there later.
class VLDestinationMenu : public VLMenu {
    Q_OBJECT

public:
    explicit VLDestinationMenu(QObject *parent = nullptr);

    // The pop-up showing the menu: the chooser's window and the receiver of
    // the chosen folder.
    void setDelegate(VLPopUpButton *delegate) { m_delegate = delegate; }
    VLPopUpButton *delegate() const { return m_delegate; }

    // A URL gives the row of the first item carrying it, else a new custom
    // item for it; anything else -1.
    int itemForObject(const QVariant &object) override;
    // Inserts a folder item before the separator above "Other..." (and a
    // separator before the first one); answers its row.
    int addCustomItemForURL(const QUrl &url);
    quint64 numberOfCustomItems() const { return m_numberOfCustomItems; }
    void setNumberOfCustomItems(quint64 number) { m_numberOfCustomItems = number; }

    // "Other...": opens a folder chooser on the delegate's window (the
    // desktop's file chooser portal where one runs).
    void selectCustomFolder();
    void performAction(int row, VLPopUpButton *sender) override;

    static constexpr const char *ChooserObjectName = "ChooseDestinationFolderDialog";

private:
    void openFolderDialog();
    void finishChoosing(const QUrl &url);

    QPointer<VLPopUpButton> m_delegate;
    quint64 m_numberOfCustomItems = 0;
};
