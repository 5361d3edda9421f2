#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class VLContentRatings;

// The "iTunEXTC" text of MP4 files: "standard|name|code|annotation", the code
// written with at least three digits.
class VLITunesExtendedContentRating {
public:
    // The code (third field) and annotation (fourth field) of a parsed text;
    // each is missing when the text has too few fields.
    std::optional<uint64_t> code;
    QString annotation;

    // Fields past the second are read; the first two are never used.
    static VLITunesExtendedContentRating parse(const QString &text);

    // The text for a record's rating: null when the rating is
    // VLNoContentRating, the video kind 0, the country absent, or the catalogue
    // has no standard or name for it. The code is the catalogue's code for the
    // rating's name.
    static QString format(const VLContentRatings &catalogue, uint64_t rating, int64_t videoKind,
                          const QString &countryCode, const QString &annotation);
};
