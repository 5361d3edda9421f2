/*
 * Judges a value for the two rating keys of a tag record and lets other keys and empty values
 * pass. The answer is a message for the user, or an empty text when there is nothing against the
 * value.
 */
#include "core/video/VLRecordValueCheck.h"

#include <VLMedia/VLContentRatings.h>
#include <VLMedia/VLMetaData.h>

namespace VLRecordValueCheck {

QString refusal(const VLMetaData &record, const QString &key, const QVariant &value, const QString &keyPath)
{
    if (!value.isValid() || value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isEmpty()))
        return {};
    const bool ratingKey = key == QLatin1String("contentRating");
    if (!ratingKey && key != QLatin1String("advisoryRating"))
        return {};
    bool isNumber = false;
    // Text is trimmed before it is parsed, so " 3 " counts as 3, while "clean" leaves isNumber
    // false.
    const qulonglong number = value.typeId() == QMetaType::QString ? value.toString().trimmed().toULongLong(&isNumber)
                                                                    : value.toULongLong(&isNumber);
    if (!ratingKey) {
        // The advisory ratings of MP4 files: none, explicit, clean, explicit (old).
        if (isNumber && number == 3)
            return QStringLiteral("3 is no advisory rating for %1 (0 none, 1 explicit, 2 clean or 4 explicit)").arg(keyPath);
        return {};
    }
    const int64_t kind = record.videoKind();
    const QString country = record.countryCode();
    // The rating is judged against the kind and country the record holds now, so a caller that
    // changes those as well has to set them first.
    if (isNumber && VLContentRatings().holdsRating(number, kind, country))
        return {};
    return QStringLiteral("%1 is no content rating the catalogue holds for %2 (%3 of %4)")
        .arg(value.toString(), keyPath, kind == VLVideoKindTVShow ? QStringLiteral("TV shows") : QStringLiteral("movies"),
             country.isEmpty() ? QStringLiteral("US") : country);
}

} // namespace VLRecordValueCheck
