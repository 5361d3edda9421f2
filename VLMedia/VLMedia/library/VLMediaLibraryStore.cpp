/*
 * Keeps file tracks, their tag properties and their artworks in an SQLite database through Qt SQL.
 * One static table of property columns drives the schema, the conversion of values in both
 * directions and the check of property names. The operations on tracks start with open(), which
 * connects and creates the schema on first use, and then send their statements through two helpers
 * that turn an SQL failure into a VLError. Adding and updating a track share applyUpdate(), which
 * relies on its caller to hold the transaction and to roll it back. Stores share only the
 * configured default path, guarded by a mutex, and an atomic counter for connection names.
 */
#include <VLMedia/library/VLMediaLibraryStore.h>

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaManagerTrack.h>

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <atomic>

namespace {

// The type settles both how schemaSql() declares the column and how valueToSql() and
// valueFromSql() convert its values, so changing it for an existing column changes how stored rows
// are read.
struct PropertyColumn {
    const char *name;
    VLMediaLibraryStore::PropertyType type;
};

// The tag properties of a file track. Their names are also the column names,
// so SQL texts are only ever assembled from this table.
constexpr PropertyColumn propertyColumns[] = {
    {"name", VLMediaLibraryStore::PropertyType::Text},
    {"album", VLMediaLibraryStore::PropertyType::Text},
    {"albumArtist", VLMediaLibraryStore::PropertyType::Text},
    {"albumRating", VLMediaLibraryStore::PropertyType::Integer},
    {"albumRatingKind", VLMediaLibraryStore::PropertyType::Integer},
    {"artist", VLMediaLibraryStore::PropertyType::Text},
    {"category", VLMediaLibraryStore::PropertyType::Text},
    {"comment", VLMediaLibraryStore::PropertyType::Text},
    {"composer", VLMediaLibraryStore::PropertyType::Text},
    {"discCount", VLMediaLibraryStore::PropertyType::Integer},
    {"discNumber", VLMediaLibraryStore::PropertyType::Integer},
    {"episodeID", VLMediaLibraryStore::PropertyType::Text},
    {"episodeNumber", VLMediaLibraryStore::PropertyType::Integer},
    {"genre", VLMediaLibraryStore::PropertyType::Text},
    {"grouping", VLMediaLibraryStore::PropertyType::Text},
    {"longDescription", VLMediaLibraryStore::PropertyType::Text},
    {"lyrics", VLMediaLibraryStore::PropertyType::Text},
    {"objectDescription", VLMediaLibraryStore::PropertyType::Text},
    {"rating", VLMediaLibraryStore::PropertyType::Integer},
    {"ratingKind", VLMediaLibraryStore::PropertyType::Integer},
    {"releaseDate", VLMediaLibraryStore::PropertyType::Date},
    {"seasonNumber", VLMediaLibraryStore::PropertyType::Integer},
    {"show", VLMediaLibraryStore::PropertyType::Text},
    {"sortAlbum", VLMediaLibraryStore::PropertyType::Text},
    {"sortArtist", VLMediaLibraryStore::PropertyType::Text},
    {"sortAlbumArtist", VLMediaLibraryStore::PropertyType::Text},
    {"sortName", VLMediaLibraryStore::PropertyType::Text},
    {"sortComposer", VLMediaLibraryStore::PropertyType::Text},
    {"sortShow", VLMediaLibraryStore::PropertyType::Text},
    {"trackCount", VLMediaLibraryStore::PropertyType::Integer},
    {"trackNumber", VLMediaLibraryStore::PropertyType::Integer},
    {"mediaKind", VLMediaLibraryStore::PropertyType::Integer},
    {"year", VLMediaLibraryStore::PropertyType::Integer},
};

// The rating kinds start as "set by the user": nothing in this library
// computes ratings.
constexpr qint64 userRatingKind = VLLibraryRatingKindUser;

// The comparison is exact and case-sensitive. The pointer leads into the static table, so it stays
// valid for the whole run; nullptr means there is no such property, which applyUpdate() turns into
// an error.
const PropertyColumn *columnNamed(const QString &name)
{
    for (const PropertyColumn &column : propertyColumns) {
        if (name == QLatin1String(column.name))
            return &column;
    }
    return nullptr;
}

// A column added to the table reaches only databases created afterwards, because open() runs this
// statement only when the stored version is below SchemaVersion.
QString schemaSql()
{
    QString columns;
    for (const PropertyColumn &column : propertyColumns) {
        // Each fragment starts with its own comma, so the list can follow dateAdded directly. For
        // "album" the result is: , "album" TEXT NOT NULL DEFAULT ''.
        columns += QStringLiteral(", \"%1\" ").arg(QLatin1String(column.name));
        switch (column.type) {
        case VLMediaLibraryStore::PropertyType::Text: columns += QStringLiteral("TEXT NOT NULL DEFAULT ''"); break;
        case VLMediaLibraryStore::PropertyType::Integer: {
            const bool isKind = qstrcmp(column.name, "ratingKind") == 0 || qstrcmp(column.name, "albumRatingKind") == 0;
            // The defaults let findOrAddTrack() insert a row with just its four fixed columns. The
            // two rating kinds default to the user kind, the other integers to 0.
            columns += QStringLiteral("INTEGER NOT NULL DEFAULT %1").arg(isKind ? userRatingKind : 0);
            break;
        }
        // Dates are the one property type that may be NULL, because 0 would be a real date, the
        // epoch itself.
        case VLMediaLibraryStore::PropertyType::Date: columns += QStringLiteral("INTEGER"); break;
        }
    }
    return QStringLiteral("CREATE TABLE tracks (persistentID TEXT PRIMARY KEY NOT NULL, application TEXT NOT NULL, "
                          "location TEXT NOT NULL, dateAdded INTEGER NOT NULL%1)")
        .arg(columns);
}

// Guards configuredPath, which stores on several threads may read while another thread sets it.
QMutex defaultPathLock;
QString configuredPath;
// Connection names are shared by the whole process, and adding a second connection under a name
// replaces the first. The counter is atomic because stores may be constructed on different
// threads.
std::atomic<quint64> connectionCounter{0};

// Dates are kept as milliseconds since the epoch; NULL is "no date".
QVariant dateToSql(const QVariant &value)
{
    // A value that does not convert to a date gives an invalid QDateTime and so is stored as NULL,
    // not reported as an error.
    const QDateTime date = value.toDateTime();
    return date.isValid() ? QVariant(date.toMSecsSinceEpoch()) : QVariant();
}

// Text must arrive non-null, empty at the least: a null QString stays null here, Qt binds it as
// NULL, and the text columns are NOT NULL. A value that cannot be read as an integer becomes 0.
QVariant valueToSql(VLMediaLibraryStore::PropertyType type, const QVariant &value)
{
    switch (type) {
    case VLMediaLibraryStore::PropertyType::Text: return value.toString();
    case VLMediaLibraryStore::PropertyType::Integer: return value.toLongLong();
    case VLMediaLibraryStore::PropertyType::Date: return dateToSql(value);
    }
    return {};
}

// The reverse of valueToSql(). A NULL date comes back as an invalid QDateTime, so "no date"
// survives the round trip; a stored 1000 comes back as one second after the epoch, expressed in
// local time.
QVariant valueFromSql(VLMediaLibraryStore::PropertyType type, const QVariant &value)
{
    switch (type) {
    case VLMediaLibraryStore::PropertyType::Text: return value.toString();
    case VLMediaLibraryStore::PropertyType::Integer: return value.toLongLong();
    case VLMediaLibraryStore::PropertyType::Date:
        return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong());
    }
    return {};
}

// Prints 64 random bits as 16 upper-case hexadecimal digits, padded with zeros: 255 becomes
// 00000000000000FF. The fixed form matters because IDs are compared as exact text. Uniqueness is
// not ensured here; findOrAddTrack() tests each new ID against the table.
QString newPersistentID()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')).toUpper();
}

} // namespace

struct VLMediaLibraryStore::Private {
    QString connectionName;
    // Set only at the end of a successful open(), once the schema is known to be usable, so a
    // failed attempt is tried again by the next operation.
    bool isOpen = false;

    // The handle is fetched by name each time rather than kept as a member, because no copy may be
    // alive when the destructor removes the connection. The false argument keeps Qt from opening
    // the connection as a side effect.
    QSqlDatabase database() const { return QSqlDatabase::database(connectionName, false); }
    VLError sqlError(const QString &path, const QSqlError &sqlError) const;
    bool exec(QSqlQuery &query, const QString &path, VLError *error) const;
    bool run(const QString &sql, const QString &path, VLError *error) const;
    bool readTrack(QSqlQuery &query, Track *track, const QString &path, VLError *error) const;
    bool applyUpdate(const QString &persistentID, const Update &update, const QString &path, VLError *error) const;
};

// The description is added only when the driver supplied some text; otherwise the error carries
// just the path.
VLError VLMediaLibraryStore::Private::sqlError(const QString &path, const QSqlError &sqlError) const
{
    QVariantMap userInfo{{QLatin1String(VLFilePathErrorKey), path}};
    const QString text = sqlError.text().trimmed();
    if (!text.isEmpty())
        userInfo.insert(QLatin1String(VLLocalizedDescriptionKey), text);
    // NSFileWriteUnknownError: the library could not be read or written.
    return VLMedia::errorWithDomain(QLatin1String(VLCocoaErrorDomain), 512, userInfo);
}

// Runs a query that is already prepared and bound. It does not roll back on failure, so a caller
// inside a transaction must do that itself.
bool VLMediaLibraryStore::Private::exec(QSqlQuery &query, const QString &path, VLError *error) const
{
    if (query.exec())
        return true;
    vlSetError(error, sqlError(path, query.lastError()));
    return false;
}

// Serves statements without parameters, such as the transaction commands and the schema. The query
// is local, so its statement is released before the next one runs.
bool VLMediaLibraryStore::Private::run(const QString &sql, const QString &path, VLError *error) const
{
    QSqlQuery query(database());
    // SQLite checks a statement against the current schema while preparing it, so creating a table
    // that already exists, for example, fails here and not in exec().
    if (!query.prepare(sql)) {
        vlSetError(error, sqlError(path, query.lastError()));
        return false;
    }
    return exec(query, path, error);
}

// Built once, on the first call; C++ makes the initialisation of a local static safe across
// threads. The order is that of the column table.
const QStringList &VLMediaLibraryStore::propertyNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const PropertyColumn &column : propertyColumns)
            list << QLatin1String(column.name);
        return list;
    }();
    return names;
}

// An unknown name yields Text, so this cannot be used to find out whether a property exists.
VLMediaLibraryStore::PropertyType VLMediaLibraryStore::propertyType(const QString &name)
{
    const PropertyColumn *column = columnNamed(name);
    return column ? column->type : PropertyType::Text;
}

// Stores that already exist keep their file, because the constructor's default argument is
// evaluated at construction and the path is copied into the store.
void VLMediaLibraryStore::setDefaultPath(const QString &path)
{
    QMutexLocker locker(&defaultPathLock);
    configuredPath = path;
}

QString VLMediaLibraryStore::defaultPath()
{
    {
        // The returned copy is made while the lock is held, and the inner scope releases the lock
        // before the standard folder is looked up.
        QMutexLocker locker(&defaultPathLock);
        if (!configuredPath.isEmpty())
            return configuredPath;
    }
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("MediaLibrary.sqlite"));
}

// Nothing is opened or created yet, so a bad path shows up as an error from the first operation,
// not here.
VLMediaLibraryStore::VLMediaLibraryStore(const QString &path) : d(new Private), m_path(path)
{
    // A connection of its own per store: Qt SQL connections may only be used
    // on the thread that made them.
    d->connectionName = QStringLiteral("VLMediaLibraryStore-%1").arg(++connectionCounter);
}

VLMediaLibraryStore::~VLMediaLibraryStore()
{
    // The connection is missing when the store was never used, or when open() failed before
    // registering it.
    if (QSqlDatabase::contains(d->connectionName)) {
        {
            // This handle must be gone before removeDatabase(), which expects no live copies of
            // the connection; the inner scope sees to that.
            QSqlDatabase database = d->database();
            database.close();
        }
        QSqlDatabase::removeDatabase(d->connectionName);
    }
    delete d;
}

// Connects, reads the schema version and creates the tables if needed. After a failure isOpen
// stays false, and the next call starts over, with addDatabase() replacing the connection of the
// same name.
bool VLMediaLibraryStore::open(VLError *error)
{
    if (d->isOpen)
        return true;
    // SQLite creates a missing file but not missing folders. A folder that already exists counts
    // as success.
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        vlSetError(error, VLMedia::errorWithDomain(QLatin1String(VLCocoaErrorDomain), 512,
                                                   {{QLatin1String(VLFilePathErrorKey), m_path}}));
        return false;
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connectionName);
    database.setDatabaseName(m_path);
    // Another thread or process may be writing; wait for it rather than fail.
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!database.open()) {
        vlSetError(error, d->sqlError(m_path, database.lastError()));
        return false;
    }

    // user_version is an integer that SQLite keeps in the database file, 0 in a new one. So 0
    // leads to creating the schema, 1 goes straight on, and 2 or more is refused.
    QSqlQuery versionQuery(database);
    if (!versionQuery.exec(QStringLiteral("PRAGMA user_version")) || !versionQuery.next()) {
        vlSetError(error, d->sqlError(m_path, versionQuery.lastError()));
        return false;
    }
    const int version = versionQuery.value(0).toInt();
    // Ends the read, so that this statement holds no lock when the write transaction begins.
    versionQuery.finish();
    if (version > SchemaVersion) {
        vlSetError(error, VLMedia::errorWithDomain(
                              QLatin1String(VLCocoaErrorDomain), 512,
                              {{QLatin1String(VLFilePathErrorKey), m_path},
                               {QLatin1String(VLLocalizedDescriptionKey),
                                QStringLiteral("The media library was written by a newer version (schema %1).").arg(version)}}));
        return false;
    }
    if (version < SchemaVersion) {
        // Two processes may create the library at once: the exclusive
        // transaction lets one of them do it, and the other sees version 1.
        if (!d->run(QStringLiteral("BEGIN IMMEDIATE"), m_path, error))
            return false;
        // The version is read again under the write lock, because another process may have created
        // the schema between the first read and BEGIN.
        QSqlQuery recheck(database);
        const bool stillOld = recheck.exec(QStringLiteral("PRAGMA user_version")) && recheck.next()
                              && recheck.value(0).toInt() < SchemaVersion;
        recheck.finish();
        bool ok = true;
        if (stillOld) {
            // The chain stops at the first failure. Tables, index and version number all belong to
            // the transaction, so a rollback leaves no half-made schema. The unique index allows
            // one track per application and location, while two applications may each hold the
            // same file.
            ok = d->run(schemaSql(), m_path, error)
                 && d->run(QStringLiteral("CREATE UNIQUE INDEX tracksByLocation ON tracks (application, location)"),
                           m_path, error)
                 && d->run(QStringLiteral("CREATE TABLE artworks (persistentID TEXT NOT NULL, position INTEGER NOT NULL, "
                                          "data BLOB NOT NULL, PRIMARY KEY (persistentID, position))"),
                           m_path, error)
                 && d->run(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion), m_path, error);
        }
        if (!ok || !d->run(QStringLiteral("COMMIT"), m_path, error)) {
            // The rollback gets no error pointer, so the caller keeps the error that caused it.
            d->run(QStringLiteral("ROLLBACK"), m_path, nullptr);
            return false;
        }
    }
    d->isOpen = true;
    return true;
}

// The query must stand on a row that has every column of tracks, as SELECT * gives. It is finished
// here, so the caller cannot go on stepping through it. The caller's track is written only after
// the artworks were read too; on failure it keeps its old contents.
bool VLMediaLibraryStore::Private::readTrack(QSqlQuery &query, Track *track, const QString &path, VLError *error) const
{
    Track result;
    result.persistentID = query.value(QStringLiteral("persistentID")).toString();
    result.application = query.value(QStringLiteral("application")).toString();
    result.location = query.value(QStringLiteral("location")).toString();
    // The date added is stored in seconds, unlike the release date, which goes through
    // valueFromSql() in milliseconds.
    result.dateAdded = QDateTime::fromSecsSinceEpoch(query.value(QStringLiteral("dateAdded")).toLongLong());
    for (const PropertyColumn &column : propertyColumns) {
        const QString name = QLatin1String(column.name);
        // Every column of the table gets an entry, with its default value when it was never set.
        result.properties.insert(name, valueFromSql(column.type, query.value(name)));
    }
    query.finish();

    QSqlQuery artworkQuery(database());
    artworkQuery.prepare(QStringLiteral("SELECT data FROM artworks WHERE persistentID = ? ORDER BY position"));
    artworkQuery.addBindValue(result.persistentID);
    if (!exec(artworkQuery, path, error))
        return false;
    while (artworkQuery.next())
        result.artworks << artworkQuery.value(0).toByteArray();
    // A null track is allowed, for a caller that only wants to know whether the track exists.
    if (track)
        *track = result;
    return true;
}

bool VLMediaLibraryStore::trackWithPersistentID(const QString &application, const QString &persistentID, Track *track,
                                                VLError *error)
{
    if (!open(error))
        return false;
    QSqlQuery query(d->database());
    query.prepare(QStringLiteral("SELECT * FROM tracks WHERE application = ? AND persistentID = ?"));
    query.addBindValue(application);
    query.addBindValue(persistentID);
    if (!d->exec(query, m_path, error))
        return false;
    // A missing track returns false without an error being set here, which is how a caller can
    // tell "not found" from a failed query.
    if (!query.next())
        return false;
    return d->readTrack(query, track, m_path, error);
}

// Looks for the track by application and location and, if there is none, inserts it and applies
// the initial update in the same transaction. For a track that already exists, the initial update
// and the date are ignored.
bool VLMediaLibraryStore::findOrAddTrack(const QString &application, const QString &location, const QDateTime &now,
                                         const Update &initial, Track *track, bool *added, VLError *error)
{
    if (added)
        *added = false;
    if (!open(error))
        return false;
    // Looking up and inserting under one write lock, so that two adds of the
    // same file never make two tracks.
    if (!d->run(QStringLiteral("BEGIN IMMEDIATE"), m_path, error))
        return false;
    auto rollback = [this] { d->run(QStringLiteral("ROLLBACK"), m_path, nullptr); };

    QSqlQuery query(d->database());
    query.prepare(QStringLiteral("SELECT persistentID FROM tracks WHERE application = ? AND location = ?"));
    query.addBindValue(application);
    query.addBindValue(location);
    if (!d->exec(query, m_path, error)) {
        rollback();
        return false;
    }
    QString persistentID;
    if (query.next())
        persistentID = query.value(0).toString();
    query.finish();

    // An empty ID means that no row was found, since every ID made here has 16 digits.
    if (persistentID.isEmpty()) {
        QSqlQuery exists(d->database());
        // The test covers all applications, because the persistent ID alone is the primary key of
        // the table.
        exists.prepare(QStringLiteral("SELECT 1 FROM tracks WHERE persistentID = ?"));
        do {
            persistentID = newPersistentID();
            // The prepared query is run again with a new value in each round, until an ID is found
            // that no row uses.
            exists.bindValue(0, persistentID);
            if (!d->exec(exists, m_path, error)) {
                rollback();
                return false;
            }
        } while (exists.next());
        exists.finish();

        QSqlQuery insert(d->database());
        insert.prepare(QStringLiteral("INSERT INTO tracks (persistentID, application, location, dateAdded) VALUES (?, ?, ?, ?)"));
        insert.addBindValue(persistentID);
        insert.addBindValue(application);
        insert.addBindValue(location);
        insert.addBindValue(now.toSecsSinceEpoch());
        // If the update fails, the row just inserted is rolled back with it, so no track is left
        // with part of its tags.
        if (!d->exec(insert, m_path, error) || !d->applyUpdate(persistentID, initial, m_path, error)) {
            rollback();
            return false;
        }
        if (added)
            *added = true;
    }
    if (!d->run(QStringLiteral("COMMIT"), m_path, error)) {
        rollback();
        return false;
    }
    // Reading the row back gives the caller the stored form: column defaults, the date cut to
    // seconds and the converted properties.
    return trackWithPersistentID(application, persistentID, track, error);
}

// Must run inside the caller's transaction: each assignment is its own UPDATE, so a failure
// halfway leaves earlier ones to be rolled back. They run in list order, so the last of two
// assignments to the same property wins.
bool VLMediaLibraryStore::Private::applyUpdate(const QString &persistentID, const Update &update, const QString &path,
                                               VLError *error) const
{
    for (const auto &[name, value] : update.assignments) {
        const PropertyColumn *column = columnNamed(name);
        if (!column) {
            vlSetError(error, VLMedia::errorWithDomain(
                                  QLatin1String(VLCocoaErrorDomain), 512,
                                  {{QLatin1String(VLFilePathErrorKey), path},
                                   {QLatin1String(VLLocalizedDescriptionKey),
                                    QStringLiteral("A file track has no property \"%1\".").arg(name)}}));
            return false;
        }
        QSqlQuery query(database());
        // A column name cannot be a bound parameter, so it is put into the text, taken from the
        // static table and not from the caller's string.
        query.prepare(QStringLiteral("UPDATE tracks SET \"%1\" = ? WHERE persistentID = ?").arg(QLatin1String(column->name)));
        query.addBindValue(valueToSql(column->type, value));
        query.addBindValue(persistentID);
        if (!exec(query, path, error))
            return false;
    }
    // Without a value the artworks stay as they are; an empty list goes on, deletes them all and
    // inserts nothing.
    if (!update.artworks)
        return true;
    QSqlQuery remove(database());
    remove.prepare(QStringLiteral("DELETE FROM artworks WHERE persistentID = ?"));
    remove.addBindValue(persistentID);
    if (!exec(remove, path, error))
        return false;
    QSqlQuery insert(database());
    insert.prepare(QStringLiteral("INSERT INTO artworks (persistentID, position, data) VALUES (?, ?, ?)"));
    // Positions count from 0 in list order, and readTrack() sorts by them to restore that order.
    for (qsizetype position = 0; position < update.artworks->size(); ++position) {
        insert.bindValue(0, persistentID);
        insert.bindValue(1, qint64(position));
        insert.bindValue(2, update.artworks->at(position));
        if (!exec(insert, path, error))
            return false;
    }
    return true;
}

bool VLMediaLibraryStore::updateTrack(const QString &persistentID, const Update &update, VLError *error)
{
    // If BEGIN fails there is no transaction, so this returns without a rollback.
    if (!open(error) || !d->run(QStringLiteral("BEGIN IMMEDIATE"), m_path, error))
        return false;
    if (!d->applyUpdate(persistentID, update, m_path, error) || !d->run(QStringLiteral("COMMIT"), m_path, error)) {
        d->run(QStringLiteral("ROLLBACK"), m_path, nullptr);
        return false;
    }
    return true;
}

// A single statement is its own transaction in SQLite, so none is opened here. The unique index
// makes this fail when the application already has another track at that location. An unknown ID
// changes no row and still returns true.
bool VLMediaLibraryStore::setLocation(const QString &persistentID, const QString &location, VLError *error)
{
    if (!open(error))
        return false;
    QSqlQuery query(d->database());
    query.prepare(QStringLiteral("UPDATE tracks SET location = ? WHERE persistentID = ?"));
    query.addBindValue(location);
    query.addBindValue(persistentID);
    return d->exec(query, m_path, error);
}
