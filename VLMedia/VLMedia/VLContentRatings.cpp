/*
 * Looks up content ratings in a catalogue with entries per video kind and country, translating
 * between rating codes and names. The catalogue is either the built-in resource, shared between
 * instances, or a list passed in. Lookups by kind go through ratingsForVideoKind, which falls back
 * to the US entry, so a result may come from another country than the one asked for. Without a
 * catalogue, the lookups give empty results or zero.
 */
#include "VLContentRatings.h"

#include "metadata/VLMetaDataKeys.h"
#include "metadata/VLMetaDataPropertyList.h"
#include "metadata/VLTagTextConversion.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace {

std::shared_ptr<const QVariantList> sharedCatalogue()
{
    // A function-local static is initialised once, even with several threads calling. A failed
    // load is remembered as null and not tried again.
    static const std::shared_ptr<const QVariantList> catalogue = []() -> std::shared_ptr<const QVariantList> {
        QFile file(QStringLiteral(":/VLMedia/ContentRatings.plist"));
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        const auto entries = VLContentRatings::catalogueFromPropertyList(file.readAll());
        return entries ? std::make_shared<const QVariantList>(*entries) : nullptr;
    }();
    return catalogue;
}

struct Rating {
    int64_t code;
    QString name;
};

// The entry's ratings in ascending numeric order of their codes.
std::vector<Rating> sortedRatings(const QVariantMap &entry)
{
    // The map is ordered by its keys as text, which puts "100" before "25". Sorting by the parsed
    // number gives the ascending order that ratingNameFor depends on.
    std::vector<Rating> ratings;
    const QVariantMap map = entry.value(QString::fromLatin1(VLRatings)).toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        ratings.push_back({VLTagTextConversion::integerValue(it.key()), it.value().toString()});
    std::stable_sort(ratings.begin(), ratings.end(), [](const Rating &a, const Rating &b) { return a.code < b.code; });
    return ratings;
}

// Skips to the first digit and parses from there, so "ab 12 Jahren" is read from "12 Jahren". Text
// without a digit gives no number, which is kept apart from a real 0.
std::optional<int64_t> firstNumber(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && !text.at(start).isDigit())
        ++start;
    if (start == text.size())
        return std::nullopt;
    return VLTagTextConversion::integerValue(text.mid(start));
}

} // namespace

VLContentRatings::VLContentRatings() : m_entries(sharedCatalogue()) {}

VLContentRatings::VLContentRatings(const QVariantList &entries) : m_entries(std::make_shared<const QVariantList>(entries)) {}

std::optional<QVariantList> VLContentRatings::catalogueFromPropertyList(const QByteArray &bytes)
{
    const auto root = VLMetaDataPropertyList::parse(bytes);
    // The root of the property list has to be an array; any other root counts as no catalogue.
    if (!root || root->metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    return root->toList();
}

std::optional<QVariantList> VLContentRatings::contentRatings() const
{
    // No value means that no catalogue was loaded, as opposed to one that is empty.
    if (!m_entries)
        return std::nullopt;
    return *m_entries;
}

QStringList VLContentRatings::countryCodes() const
{
    QStringList countries;
    if (!m_entries)
        return countries;
    for (const QVariant &entry : *m_entries) {
        const QString country = entry.toMap().value(QStringLiteral("country")).toString();
        if (!country.isEmpty() && !countries.contains(country))
            countries.append(country);
    }
    countries.sort();
    return countries;
}

std::optional<QVariantMap> VLContentRatings::ratingsForVideoKind(int64_t videoKind, const QString &countryCode) const
{
    if (!m_entries)
        return std::nullopt;
    // Any kind other than 10 is looked up as 9.
    const int64_t kind = videoKind == 10 ? 10 : 9;
    const QString us = QStringLiteral("US");
    // Just a null code stands for US directly. An empty one is searched for as given and reaches
    // US through the fallback below.
    const QString country = countryCode.isNull() ? us : countryCode;
    const auto find = [&](const QString &wanted) -> std::optional<QVariantMap> {
        for (const QVariant &value : *m_entries) {
            const QVariantMap entry = value.toMap();
            if (entry.value(QStringLiteral("videoKind")).toLongLong() == kind &&
                entry.value(QStringLiteral("country")).toString() == wanted)
                return entry;
        }
        return std::nullopt;
    };
    if (const auto entry = find(country))
        return entry;
    // US has already been searched at this point, so a second pass could not find more.
    if (country == us)
        return std::nullopt;
    return find(us);
}

uint64_t VLContentRatings::ratingForString(const QString &name, int64_t videoKind, const QString &countryCode) const
{
    const auto entry = ratingsForVideoKind(videoKind, countryCode);
    if (!entry)
        return 0;
    const std::vector<Rating> ratings = sortedRatings(*entry);
    // Full names are tried across the whole list before bare ages, so an exact name wins over a
    // number found inside an earlier rating's name.
    for (const Rating &rating : ratings)
        if (rating.name.compare(name, Qt::CaseInsensitive) == 0)
            return uint64_t(rating.code);
    // Age-based systems are often given as the bare age ("12" for "ab 12 Jahren").
    for (const Rating &rating : ratings) {
        const auto number = firstNumber(rating.name);
        // The number is compared as text without leading zeros: "6" matches a rating whose number
        // is 6, but "06" does not.
        if (number && QString::number(*number).compare(name, Qt::CaseInsensitive) == 0)
            return uint64_t(rating.code);
    }
    // Zero also stands for "not found", so a caller cannot tell it from a rating whose code is 0.
    return 0;
}

QString VLContentRatings::ratingStandardForVideoKind(int64_t videoKind, const QString &countryCode) const
{
    const auto entry = ratingsForVideoKind(videoKind, countryCode);
    if (!entry)
        return {};
    const QVariant standard = entry->value(QString::fromLatin1(VLRatingsStandard));
    return standard.isValid() ? standard.toString() : QString();
}

QString VLContentRatings::ratingNameFor(uint64_t code, int64_t videoKind, const QString &countryCode) const
{
    const auto entry = ratingsForVideoKind(videoKind, countryCode);
    if (!entry)
        return {};
    const std::vector<Rating> ratings = sortedRatings(*entry);
    if (ratings.empty())
        return {};
    // Picks the lowest code that is not below the one asked for. With codes 100, 200 and 300,
    // asking for 150 gives the name of 200, and asking for 400 falls through to the last, 300.
    // Negative codes are passed over first, as the unsigned cast would make them huge.
    for (const Rating &rating : ratings)
        if (rating.code >= 0 && uint64_t(rating.code) >= code)
            return rating.name;
    return ratings.back().name;
}

bool VLContentRatings::holdsRating(uint64_t code, int64_t videoKind, const QString &countryCode) const
{
    // Accepted before the lookup, so it holds even without a catalogue.
    if (code == uint64_t(VLNoContentRating))
        return true;
    const auto entry = ratingsForVideoKind(videoKind, countryCode);
    if (!entry)
        return false;
    const std::vector<Rating> ratings = sortedRatings(*entry);
    // Needs an exact code, unlike ratingNameFor, which moves up to the next one.
    return std::any_of(ratings.cbegin(), ratings.cend(),
                       [code](const Rating &rating) { return rating.code >= 0 && uint64_t(rating.code) == code; });
}
