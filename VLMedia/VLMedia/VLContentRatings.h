#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

// The content-rating catalogue: rating systems per country and kind of video
// (9 movie, 10 TV show), each with its "iTunEXTC" standard word and its codes
// and names. A default-constructed object answers from the catalogue shipped
// in libVLMedia, loaded once per process; objects are cheap and may be used
// on any thread.
//
// Entry choice: kinds other than 9 and 10 count as 9, a null country as
// "US", and a country without an entry of the kind falls back to "US".
// Without a catalogue every answer is empty (null, 0, an empty list).
class VLContentRatings {
public:
    VLContentRatings();
    // A catalogue of the same schema given as parsed entries.
    explicit VLContentRatings(const QVariantList &entries);
    // Parses a catalogue property list; nullopt when it is no array.
    static std::optional<QVariantList> catalogueFromPropertyList(const QByteArray &bytes);

    // The catalogue's entries, nullopt when there is no catalogue.
    std::optional<QVariantList> contentRatings() const;
    // The distinct countries, sorted.
    QStringList countryCodes() const;
    std::optional<QVariantMap> ratingsForVideoKind(int64_t videoKind, const QString &countryCode) const;
    // The code whose name equals the text (case-insensitively), else the code
    // of the first name whose first number the text is; 0 when none matches.
    uint64_t ratingForString(const QString &name, int64_t videoKind, const QString &countryCode) const;
    QString ratingStandardForVideoKind(int64_t videoKind, const QString &countryCode) const;
    // The name of the smallest code at or above the given one, else of the
    // highest code; codes compare as numbers.
    QString ratingNameFor(uint64_t code, int64_t videoKind, const QString &countryCode) const;
    // Whether `code` is one of the codes of the entry chosen for the kind and
    // country, or "no rating" (VLNoContentRating). Any other code would be
    // written as the name of another rating.
    bool holdsRating(uint64_t code, int64_t videoKind, const QString &countryCode) const;

private:
    std::shared_ptr<const QVariantList> m_entries;
};
