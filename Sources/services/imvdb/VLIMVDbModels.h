#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class VLJSONModelMapper;

// The music-video database's replies in typed form. A missing key or a JSON
// null leaves a property empty; a value of the wrong kind fails the reply.
// Plain values, copied freely between threads.

// One performer.
struct VLIMVDbArtist {
    QString name;
    QString slug;
    QUrl url;
    static VLIMVDbArtist map(VLJSONModelMapper &mapper);
};

// One person or company in a role ("Director", "Record Label"...).
struct VLIMVDbEntityPosition {
    std::optional<qint64> entityId;
    QString entityName;
    QString entitySlug;
    QUrl entityURL;
    QString positionCode;
    std::optional<qint64> positionId;
    QString positionName;
    QString positionNotes;
    static VLIMVDbEntityPosition map(VLJSONModelMapper &mapper);
};

// One video of the database.
struct VLIMVDbVideo {
    std::optional<qint64> videoID; // "id"
    QString productionStatus;
    QString songTitle;
    QString songSlug;
    QUrl url;
    bool multipleVersions = false;
    QString versionName;
    quint64 versionNumber = 0;
    bool isIMVDbPick = false;
    QString aspectRatio;
    std::optional<qint64> year;
    bool verifiedCredits = false;
    QList<VLIMVDbArtist> artists;
    QUrl image; // "image.o"
    QDateTime releaseDate; // "release_date_stamp", seconds since 1970 UTC
    QList<VLIMVDbArtist> featuredArtists;
    QList<VLIMVDbEntityPosition> cast; // "credits.cast"
    QList<VLIMVDbEntityPosition> crew; // "credits.crew"
    QList<VLIMVDbEntityPosition> directors;
    static VLIMVDbVideo map(VLJSONModelMapper &mapper);
};
