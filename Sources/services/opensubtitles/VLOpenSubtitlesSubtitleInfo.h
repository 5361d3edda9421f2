#pragma once

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLTime.h>
#endif

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class VLJSONModelMapper;

// One entry of a subtitle search of the subtitle service: the subtitle file,
// its language and format, the movie it belongs to and its uploader. Read from
// one struct of the search reply's "data" array by the service's keys (see
// JSONKeyPathsByPropertyKey). Every reply value is read as text, numbers
// through their text; a missing key leaves its property empty, zero or false;
// a struct or array where a value belongs fails the whole reply. The
// conversions below are public so that their rules can be read and tested.
// Plain values, copied freely between threads.
struct VLOpenSubtitlesSubtitleInfo {
    Q_GADGET
    Q_PROPERTY(quint64 movieId MEMBER movieId)
    Q_PROPERTY(QString movieImdbId MEMBER movieImdbId)
    Q_PROPERTY(QString subMovieFileId MEMBER subMovieFileId)
    Q_PROPERTY(QString subtitleId MEMBER subtitleId)
    Q_PROPERTY(QString subtitleFileId MEMBER subtitleFileId)
    Q_PROPERTY(QString language MEMBER language)
    Q_PROPERTY(QString languageName MEMBER languageName)
    Q_PROPERTY(QString matchedBy MEMBER matchedBy)
    Q_PROPERTY(QString movieSize MEMBER movieSize)
    Q_PROPERTY(float movieFps MEMBER movieFps)
    Q_PROPERTY(QString movieHash MEMBER movieHash)
    Q_PROPERTY(QString movieImdbRating MEMBER movieImdbRating)
    Q_PROPERTY(QString movieKind MEMBER movieKind)
    Q_PROPERTY(QString movieName MEMBER movieName)
    Q_PROPERTY(QString movieNameEng MEMBER movieNameEng)
    Q_PROPERTY(QString movieReleaseName MEMBER movieReleaseName)
    Q_PROPERTY(QString movieDuration MEMBER movieDuration)
    Q_PROPERTY(QString movieYear MEMBER movieYear)
    Q_PROPERTY(quint64 seriesEpisode MEMBER seriesEpisode)
    Q_PROPERTY(QString seriesParentImdbId MEMBER seriesParentImdbId)
    Q_PROPERTY(quint64 seriesSeason MEMBER seriesSeason)
    Q_PROPERTY(QString subActualCD MEMBER subActualCD)
    Q_PROPERTY(QDateTime subtitleAddDate MEMBER subtitleAddDate)
    Q_PROPERTY(QString subAuthorComment MEMBER subAuthorComment)
    Q_PROPERTY(bool subAutoTranslation MEMBER subAutoTranslation)
    Q_PROPERTY(bool subBad MEMBER subBad)
    Q_PROPERTY(QString subComments MEMBER subComments)
    Q_PROPERTY(QUrl subtitleDownloadURL MEMBER subtitleDownloadURL)
    Q_PROPERTY(QString subDownloadCounts MEMBER subDownloadCounts)
    Q_PROPERTY(QString subtitleEncoding MEMBER subtitleEncoding)
    Q_PROPERTY(bool subFeatured MEMBER subFeatured)
    Q_PROPERTY(QString subFileName MEMBER subFileName)
    Q_PROPERTY(bool subForeignPartsOnly MEMBER subForeignPartsOnly)
    Q_PROPERTY(QString subFormat MEMBER subFormat)
    Q_PROPERTY(bool subFromTrusted MEMBER subFromTrusted)
    Q_PROPERTY(QString subHD MEMBER subHD)
    Q_PROPERTY(QString subHash MEMBER subHash)
    Q_PROPERTY(bool subHearingImpaired MEMBER subHearingImpaired)
    Q_PROPERTY(QString subLanguageId MEMBER subLanguageId)
    Q_PROPERTY(VLTime subtitleLastTimestamp MEMBER subtitleLastTimestamp)
    Q_PROPERTY(QString subRating MEMBER subRating)
    Q_PROPERTY(QString subSize MEMBER subSize)
    Q_PROPERTY(QString subSumCD MEMBER subSumCD)
    Q_PROPERTY(QString subTSGroup MEMBER subTSGroup)
    Q_PROPERTY(QString subTSGroupHash MEMBER subTSGroupHash)
    Q_PROPERTY(QUrl subtitleURL MEMBER subtitleURL)
    Q_PROPERTY(QString userId MEMBER userId)
    Q_PROPERTY(QString userNickname MEMBER userNickname)
    Q_PROPERTY(QString userRank MEMBER userRank)
    Q_PROPERTY(QUrl zipDownloadURL MEMBER zipDownloadURL)

public:
    quint64 movieId = 0;            // "IDMovie", integer
    QString movieImdbId;            // "IDMovieImdb", IMDb form
    QString subMovieFileId;         // "IDSubMovieFile"
    QString subtitleId;             // "IDSubtitle"
    QString subtitleFileId;         // "IDSubtitleFile": what a download asks for
    QString language;               // "ISO639"
    QString languageName;           // "LanguageName"
    QString matchedBy;              // "MatchedBy"
    QString movieSize;              // "MovieByteSize"
    float movieFps = 0;             // "MovieFPS", floating-point
    QString movieHash;              // "MovieHash"
    QString movieImdbRating;        // "MovieImdbRating"
    QString movieKind;              // "MovieKind"
    QString movieName;              // "MovieName"
    QString movieNameEng;           // "MovieNameEng"
    QString movieReleaseName;       // "MovieReleaseName"
    QString movieDuration;          // "MovieTimeMS"
    QString movieYear;              // "MovieYear"
    quint64 seriesEpisode = 0;      // "SeriesEpisode", integer
    QString seriesParentImdbId;     // "SeriesIMDBParent", IMDb form
    quint64 seriesSeason = 0;       // "SeriesSeason", integer
    QString subActualCD;            // "SubActualCD"
    QDateTime subtitleAddDate;      // "SubAddDate", date text
    QString subAuthorComment;       // "SubAuthorComment"
    bool subAutoTranslation = false; // "SubAutoTranslation", Boolean
    bool subBad = false;            // "SubBad", Boolean
    QString subComments;            // "SubComments"
    QUrl subtitleDownloadURL;       // "SubDownloadLink", address
    QString subDownloadCounts;      // "SubDownloadsCnt"
    QString subtitleEncoding;       // "SubEncoding", character set
    bool subFeatured = false;       // "SubFeatured", Boolean
    QString subFileName;            // "SubFileName"
    bool subForeignPartsOnly = false; // "SubForeignPartsOnly", Boolean
    QString subFormat;              // "SubFormat": the file's extension
    bool subFromTrusted = false;    // "SubFromTrusted", Boolean
    QString subHD;                  // "SubHD"
    QString subHash;                // "SubHash"
    bool subHearingImpaired = false; // "SubHearingImpaired", Boolean
    QString subLanguageId;          // "SubLanguageID"
    VLTime subtitleLastTimestamp;   // "SubLastTS", time text
    QString subRating;              // "SubRating"
    QString subSize;                // "SubSize"
    QString subSumCD;               // "SubSumCD"
    QString subTSGroup;             // "SubTSGroup"
    QString subTSGroupHash;         // "SubTSGroupHash"
    QUrl subtitleURL;               // "SubtitlesLink", address
    QString userId;                 // "UserID"
    QString userNickname;           // "UserNickName"
    QString userRank;               // "UserRank"
    QUrl zipDownloadURL;            // "ZipDownloadLink", address

    // Property name to reply key, all 50 properties.
    static QList<QPair<QString, QString>> JSONKeyPathsByPropertyKey();
    static VLOpenSubtitlesSubtitleInfo map(VLJSONModelMapper &mapper);

    // The record's properties by name, for display and the probe: addresses
    // and dates as text (absent ones as null), the time as its time code.
    QVariantMap toVariantMap() const;

    // The conversions of reply text.
    // The leading decimal integer after blanks (0 without digits, and for
    // negative values and values out of range: they are missing).
    static quint64 integerValue(const QString &text);
    // The leading decimal number after blanks (0 without one, or beyond a
    // float's range).
    static float floatValue(const QString &text);
    // True when the text begins with 1 to 9, Y, y, T or t after blanks, an
    // optional sign and zeros.
    static bool booleanValue(const QString &text);
    // Absent for text that is no valid address.
    static QUrl urlValue(const QString &text);
    // "tt" in front of text whose integer value is above 0, else unchanged.
    static QString imdbForm(const QString &text);
    // "yyyy-MM-dd HH:mm:ss" in the local time zone; anything else is absent.
    static QDateTime dateValue(const QString &text);
    // The ICU converter of an IANA character-set name, by its canonical ICU
    // name ("ibm-5348_P100-1997" for "windows-1252"); empty for a name ICU
    // does not know.
    static QString stringEncoding(const QString &text);
    // "hh:mm:ss[.fff]" at time scale 1000; any text that is not three
    // colon-separated parts gives the invalid time.
    static VLTime timeValue(const QString &text);
};
