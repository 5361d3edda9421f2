#pragma once

#include "ui/preferences/VLPreferencesContext.h"
#include "ui/preferences/VLPreferencesPane.h"
#include "ui/preferences/VLWatchFolderLink.h"

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// The Watch Folder pane: the folders the watch-folder helper watches, sorted
// by path, each with its autostart switch. It keeps no list of its own: every
// change goes to the helper, and the list is then read again.
class VLWatchFolderPreferencesViewController : public VLPreferencesPane {
    Q_OBJECT

public:
    enum Column { PathColumn, AutostartColumn };

    explicit VLWatchFolderPreferencesViewController(const VLPreferencesContext &context = {},
                                                    QWidget *parent = nullptr);

    QString identifier() const override { return QStringLiteral("VLWatchFolderPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;
    bool hasResizableWidth() const override { return true; }
    bool hasResizableHeight() const override { return true; }

    void add();
    void remove();
    // Reads the rows again from the helper; the table is disabled meanwhile.
    void updateWatchFolders();

    QTableWidget *tableView() const { return m_tableView; }
    QPushButton *addButton() const { return m_addButton; }
    QPushButton *removeButton() const { return m_removeButton; }

signals:
    // The rows have been read again.
    void watchFoldersUpdated();

private:
    QString text(const char *key) const;
    void showFolders(const QList<VLWatchFolderLink::Folder> &folders);
    void autostartChanged(QTableWidgetItem *item);
    void updateButtons();

    VLPreferencesContext m_context;
    QTableWidget *m_tableView = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_removeButton = nullptr;
    bool m_filling = false;
    quint64 m_generation = 0;
};
