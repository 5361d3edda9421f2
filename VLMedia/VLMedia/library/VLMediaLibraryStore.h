#pragma once

#include <VLMedia/platform/VLError.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The local media library that stands in for the platform's library
// applications: one SQLite database holding the file tracks of every library
// application, each with its persistent ID, the application's bundle
// identifier, the file's location (an absolute path), the date it was added
// (whole seconds), its tag properties (named as the applications' scripting
// interfaces name them) and its artworks (encoded image data, in order).
//
// The database lives in the application's data folder unless setDefaultPath()
// names another file. Each store object opens its own connection, so a store
// is used on the thread that made it and is meant to live for one operation;
// SQLite serialises writers of several threads and processes. Every value
// reaches SQL as a bound parameter; the SQL texts are fixed. Failures come
// back as errors (and false or nothing); nothing throws.
class VLMediaLibraryStore {
public:
    // The schema this code writes; a database of a later version is refused.
    static constexpr int SchemaVersion = 1;

    // Value forms of the tag properties.
    enum class PropertyType { Text, Integer, Date };

    struct Track {
        QString persistentID;
        QString application;
        QString location;
        QDateTime dateAdded;
        // Every tag property: texts (empty when never set), integers, and the
        // release date (invalid when none).
        QVariantMap properties;
        QList<QByteArray> artworks;
    };

    // Property assignments in order, then the track's new artworks (all of
    // them; none to remove them) unless `artworks` is nullopt.
    struct Update {
        QList<std::pair<QString, QVariant>> assignments;
        std::optional<QList<QByteArray>> artworks;
    };

    // The tag properties a track has, in a fixed order, and their forms.
    static const QStringList &propertyNames();
    static PropertyType propertyType(const QString &name);

    // The database file used by stores made from now on; an empty path returns
    // to "MediaLibrary.sqlite" in the application's data folder.
    static void setDefaultPath(const QString &path);
    static QString defaultPath();

    explicit VLMediaLibraryStore(const QString &path = defaultPath());
    ~VLMediaLibraryStore();
    VLMediaLibraryStore(const VLMediaLibraryStore &) = delete;
    VLMediaLibraryStore &operator=(const VLMediaLibraryStore &) = delete;

    // Opens (and on first use creates) the database; every other call opens it
    // when needed.
    bool open(VLError *error = nullptr);
    QString path() const { return m_path; }

    // The application's track with that persistent ID (compared exactly).
    bool trackWithPersistentID(const QString &application, const QString &persistentID, Track *track,
                               VLError *error = nullptr);
    // The application's track for the file at `location`, made when the
    // application has none yet (`added` tells which). A new track gets a
    // fresh persistent ID, the date added `now` cut to whole seconds and the
    // `initial` assignments.
    bool findOrAddTrack(const QString &application, const QString &location, const QDateTime &now,
                        const Update &initial, Track *track, bool *added, VLError *error = nullptr);
    // Applies the update in one transaction: all of it or nothing. Unknown
    // property names are refused.
    bool updateTrack(const QString &persistentID, const Update &update, VLError *error = nullptr);
    bool setLocation(const QString &persistentID, const QString &location, VLError *error = nullptr);

private:
    struct Private;
    Private *d;
    QString m_path;
};
