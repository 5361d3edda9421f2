/*
 * Splits the rating text at its bars into code and annotation, and builds such a text from a
 * record's rating with the catalogue's help.
 */
#include "VLITunesExtendedContentRating.h"

#include <VLMedia/VLContentRatings.h>
#include "VLMetaDataKeys.h"
#include "VLTagTextConversion.h"
#include <VLMedia/platform/VLFormat.h>

#include <QStringList>

VLITunesExtendedContentRating VLITunesExtendedContentRating::parse(const QString &text)
{
    VLITunesExtendedContentRating parsed;
    const QStringList fields = text.split(QLatin1Char('|'));
    if (fields.size() >= 3)
        parsed.code = uint64_t(VLTagTextConversion::integerValue(fields[2]));
    // A field that is there but empty becomes an empty string, not a null one, so that null keeps
    // meaning a missing field.
    if (fields.size() >= 4)
        parsed.annotation = fields[3].isNull() ? QString(QLatin1StringView("")) : fields[3];
    return parsed;
}

QString VLITunesExtendedContentRating::format(const VLContentRatings &catalogue, uint64_t rating, int64_t videoKind,
                                              const QString &countryCode, const QString &annotation)
{
    if (rating == uint64_t(VLNoContentRating) || videoKind == 0 || countryCode.isNull())
        return {};
    const QString standard = catalogue.ratingStandardForVideoKind(videoKind, countryCode);
    const QString name = catalogue.ratingNameFor(rating, videoKind, countryCode);
    if (standard.isNull() || name.isNull())
        return {};
    const uint64_t code = catalogue.ratingForString(name, videoKind, countryCode);
    // A code of 75 is written as "075". The last bar stays even without an annotation, so parse()
    // then finds an empty fourth field.
    return vlFormat("%@|%@|%03ld|", standard, name, code) + annotation;
}
