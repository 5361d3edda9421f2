#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class VLJSONModelMapper;

// The TV-app catalogue's replies in typed form, read by the key paths of its
// JSON (see the read() functions); a missing key or a JSON null leaves a
// property empty. An entry's JSON "type" chooses its class ("Movie",
// "MovieBundle", "Person", "Season", "Show"; anything else the base). Values
// are not changed after reading and may be shared between threads.

// An image description, not a picture.
struct VLAppleTVImage {
    double height = 0;
    double width = 0;
    QString joeColor;
    QString urlFormat; // "url", with "{w}", "{h}" and "{f}" to fill in
    bool supportsLayeredImage = false;

    // The picture at its full size as a JPEG file.
    QUrl url() const;
    static VLAppleTVImage map(VLJSONModelMapper &mapper);
};

class VLAppleTVItem;
using VLAppleTVItemPtr = std::shared_ptr<const VLAppleTVItem>;

class VLAppleTVItem {
public:
    virtual ~VLAppleTVItem() = default;

    QString itemId;
    QString type;
    QUrl url;
    std::optional<VLAppleTVImage> bannerUberImage;
    std::optional<VLAppleTVImage> centeredFullScreenBackgroundImage;
    std::optional<VLAppleTVImage> centeredFullScreenBackgroundSmallImage;
    std::optional<VLAppleTVImage> contentLogo;
    std::optional<VLAppleTVImage> coverArt;
    std::optional<VLAppleTVImage> coverArt16X9;
    std::optional<VLAppleTVImage> fullColorContentLogo;
    std::optional<VLAppleTVImage> fullScreenBackground;
    std::optional<VLAppleTVImage> previewFrame;
    std::optional<VLAppleTVImage> singleColorContentLogo;

    // The entry's title, for the kinds that have one.
    virtual QString itemTitle() const { return {}; }

    // An entry of the class its "type" names.
    static VLAppleTVItemPtr map(VLJSONModelMapper &mapper);
    // A JSON array of entries; empty and the error text set when one fails.
    static std::optional<QList<VLAppleTVItemPtr>> mapArray(const QJsonValue &json, QString *error);

protected:
    virtual void read(VLJSONModelMapper &mapper);
};

class VLAppleTVItemCollection : public VLAppleTVItem {
public:
    double ratingValue = 0;
    QString title;
    bool isEntitledToPlay = false;
    QString itemTitle() const override { return title; }

protected:
    void read(VLJSONModelMapper &mapper) override;
};

class VLAppleTVShow : public VLAppleTVItemCollection {};

class VLAppleTVMovieBundle : public VLAppleTVItemCollection {
public:
    QString adamId;
    QJsonObject images;

protected:
    void read(VLJSONModelMapper &mapper) override;
};

class VLAppleTVMovie : public VLAppleTVItem {
public:
    QString movieDescription;
    QJsonObject rating;
    QDateTime releaseDate; // JSON seconds since 1970 UTC
    QString tomatometerFreshness;
    QJsonObject backgroundVideo;
    QJsonObject rolesSummary;
    QString title;
    bool isEntitledToPlay = false;
    QJsonArray contentAdvisories;
    double commonSenseRecommendedAge = 0;
    double duration = 0;
    double tomatometerPercentage = 0;
    QString itemTitle() const override { return title; }

protected:
    void read(VLJSONModelMapper &mapper) override;
};

class VLAppleTVPerson : public VLAppleTVItem {
public:
    QJsonObject images;
    QString birthplace;
    QString bio;
    double birthdate = 0;
    QString name;
    std::optional<VLAppleTVImage> headshot;

protected:
    void read(VLJSONModelMapper &mapper) override;
};

class VLAppleTVSeason : public VLAppleTVItem {
public:
    std::optional<double> seasonNumber;
    QJsonObject itunesMediaApiData;
    QString showId;
    std::optional<VLAppleTVImage> showImage; // "showImages.coverArt"
    QString showTitle;
    QString title;
    QString adamId;
    QString canonicalId;
    QString itemTitle() const override { return title; }

    // True unless the last blank-separated word of the title is the season
    // number: an entry that stands for several seasons (or has no number).
    bool isSeasonsCollection() const;

protected:
    void read(VLJSONModelMapper &mapper) override;
};

// One row of a search answer.
struct VLAppleTVShelf {
    QString shelfId;
    QString displayType;
    QList<VLAppleTVItemPtr> items;
    QString nextToken;
    QString title;
    QUrl url;
    QString version;
    static VLAppleTVShelf map(VLJSONModelMapper &mapper);
};

// A search answer.
struct VLAppleTVCanvas {
    QString canvasId;
    QJsonObject metrics;
    QString nextToken;
    QList<VLAppleTVShelf> shelves;
    QString title;
    QString type;
    static VLAppleTVCanvas map(VLJSONModelMapper &mapper);
};
