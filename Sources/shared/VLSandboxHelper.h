#pragma once

#include <QHash>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// Access to folders the user granted, over plain paths.
// - Use counts: start/stop count the users of a path; the first start checks
//   that the path can be used (writable, or at least there and readable), the
//   last stop forgets it.
// - The grant store "VLSandboxResources" in the settings domain given: a map
//   from the Base64 text of a granted folder's canonical path to the path the
//   user chose. A folder is covered by a grant of itself or of a parent (never
//   of the root). A renamed folder loses its grant.
// - When no grant covers a destination that is not writable, the user is
//   asked through VLUserPrompt.
// Any thread; a grant is never written while another is written.
class VLSandboxHelper {
public:
    using SettingsDomain = std::function<std::unique_ptr<QSettings>()>;
    static constexpr const char *ResourcesKey = "VLSandboxResources";

    // The program's helper, keeping its store in the domain given to
    // setSharedSettingsDomain (the program's default settings until then).
    static VLSandboxHelper *sharedSandboxHelper();
    static void setSharedSettingsDomain(SettingsDomain settingsDomain);

    explicit VLSandboxHelper(SettingsDomain settingsDomain);

    bool startAccessingSecurityScopedResource(const QString &path, QString *error = nullptr);
    void stopAccessingSecurityScopedResource(const QString &path);
    // The current use count of a path (0 when not in use).
    int accessCount(const QString &path) const;

    // The granted folder to use for `path` from the store (or `path` itself
    // when writable), without asking; "" when there is none.
    QString existingBookmarkFor(const QString &path, QString *error);
    // Creates the folder when missing, finds a grant or asks the user for
    // one; true when the granted folder (`grantedFolder`: the folder or a
    // parent) is writable. The caller starts access on the granted folder.
    // The user is asked only when a grant can help: a folder that cannot be
    // written for another reason than permission (a read-only file system,
    // a file in its way) fails at once with that reason. `declined` tells
    // whether the user was asked and chose nothing.
    bool ensureAccessToFolder(const QString &folder, QString *error, QString *grantedFolder = nullptr,
                              bool *declined = nullptr);
    // Asks the user to choose the folder or a parent and stores the choice;
    // "" with an error when nothing was chosen (`declined` set then).
    QString acquireAccessTo(const QString &folder, QString *error, bool *declined = nullptr);
    // Stores a grant for `path`; answers the granted path, "" with an error
    // when the path does not exist.
    QString storeBookmarkFor(const QString &path, QString *error);
    void resetStoredBookmarks();
    // The media library needs no permission here.
    void askForITunesAccessIfNecessary();

    // The key a granted folder is stored under.
    static QString storeKeyFor(const QString &canonicalPath);

private:
    SettingsDomain m_settingsDomain;
    mutable std::mutex m_accessMutex;
    QHash<QString, int> m_accessedResources;
    std::mutex m_storeMutex;
};
