#pragma once

#include "ui/preferences/VLPreferencesContext.h"
#include "ui/preferences/VLPreferencesPane.h"

class QLabel;
class QPushButton;
class VLPopUpButton;

// The Advanced pane: the log level of the application and of the
// watch-folder helper, the export of either log, emptying the online
// clients' caches and forgetting the stored folder permissions.
class VLAdvancedPreferencesViewController : public VLPreferencesPane {
    Q_OBJECT

public:
    static constexpr const char *LastLogsLocationKey = "VLLastLogsLocation";
    static constexpr const char *SaveDialogObjectName = "ExportLogDialog";

    explicit VLAdvancedPreferencesViewController(const VLPreferencesContext &context = {}, QWidget *parent = nullptr);

    QString identifier() const override { return QStringLiteral("VLAdvancedPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;

    void selectLogLevel();
    void exportApplicationLogFiles();
    void exportWatchFolderLogFiles();
    void clearCache();
    void resetSandboxPermissions();

    // "Vidlore-2026-12-11.log" for the prefix "Vidlore" and that day.
    static QString proposedLogFileName(const QString &prefix);

    VLPopUpButton *logLevelPopUpButton() const { return m_logLevelPopUpButton; }
    QPushButton *exportApplicationLogFilesButton() const { return m_exportApplicationLogFilesButton; }
    QPushButton *exportWatchFolderLogFilesButton() const { return m_exportWatchFolderLogFilesButton; }
    QPushButton *clearCacheButton() const { return m_clearCacheButton; }
    QPushButton *resetSandboxPermissionsButton() const { return m_resetSandboxPermissionsButton; }

private:
    QString text(const char *key) const;
    void saveLog(const QString &log, const QString &prefix);
    void showError(const QString &message);

    VLPreferencesContext m_context;
    QLabel *m_logLevelLabel = nullptr;
    VLPopUpButton *m_logLevelPopUpButton = nullptr;
    QPushButton *m_exportApplicationLogFilesButton = nullptr;
    QPushButton *m_exportWatchFolderLogFilesButton = nullptr;
    QLabel *m_cacheLabel = nullptr;
    QPushButton *m_clearCacheButton = nullptr;
    QLabel *m_sandboxPermissionsLabel = nullptr;
    QPushButton *m_resetSandboxPermissionsButton = nullptr;
};
