#pragma once

#include "ui/preferences/VLPreferencesContext.h"
#include "ui/preferences/VLPreferencesPane.h"
#include "ui/files/VLUserFileCall.h"

class QLabel;
class QPushButton;
class VLPopUpButton;

// The Advanced pane: the log level of the application and of the
// watch-folder helper, the export of either log, emptying the online
// clients' caches and forgetting the stored folder permissions. A log is
// written in the background (the chosen file may be on a drive that does not
// answer); the pane tells when it is written, an alert when it fails.
class VLAdvancedPreferencesViewController : public VLPreferencesPane {
    Q_OBJECT

public:
    static constexpr const char *LastLogsLocationKey = "VLLastLogsLocation";
    static constexpr const char *SaveDialogObjectName = "ExportLogDialog";
    // How long the last export folder's drive may take before the save
    // dialog opens at the documents folder instead.
    static constexpr std::chrono::milliseconds StartFolderLimit{1500};

    explicit VLAdvancedPreferencesViewController(const VLPreferencesContext &context = {}, QWidget *parent = nullptr);

    QString identifier() const override { return QStringLiteral("VLAdvancedPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;

    void selectLogLevel();
    void exportApplicationLogFiles();
    void exportWatchFolderLogFiles();
    void clearCache();
    void resetSandboxPermissions();

    // Writes `log` to the file chosen in the save dialog, in the background;
    // the export status tells when it is written, an alert why not.
    void writeLog(const QString &path, const QString &log);

    // "Vidlore-2026-12-11.log" for the prefix "Vidlore" and that day.
    static QString proposedLogFileName(const QString &prefix);

    VLPopUpButton *logLevelPopUpButton() const { return m_logLevelPopUpButton; }
    QPushButton *exportApplicationLogFilesButton() const { return m_exportApplicationLogFilesButton; }
    QPushButton *exportWatchFolderLogFilesButton() const { return m_exportWatchFolderLogFilesButton; }
    QPushButton *clearCacheButton() const { return m_clearCacheButton; }
    QPushButton *resetSandboxPermissionsButton() const { return m_resetSandboxPermissionsButton; }
    // Says a log is being written, or was; hidden before the first export.
    QLabel *exportStatus() const { return m_exportStatus; }

private:
    QString text(const char *key) const;
    void saveLog(const QString &log, const QString &prefix);
    void openSaveDialog(const QString &log, const QString &prefix, const QString &folder);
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
    QLabel *m_exportStatus = nullptr;
    VLUserFileCall m_startFolderLook;
};
