/*
 * Looks up one video online and fills a private copy of its record. main picks a source by video
 * kind, then queues artwork sources that depend on it, and all of them write into the same
 * m_metadata. Sources come from makeSource, which asks the replaceable factory first and the
 * built-in table second. Only when the main source reports a match does the lookup go on to drop
 * unusable leading artworks and derive a content identifier.
 */
#include "services/lookup/VLMetadataOperation.h"

#include "base/platform/VLUserDefaults.h"
#include "services/appletv/VLAppleTVMetadataSource.h"
#include "services/imvdb/VLIMVDbMetadataSource.h"
#include "services/itunesstore/VLITunesStoreMetadataSource.h"
#include "services/operations/VLAsyncImage.h"
#include "services/squaredtvart/VLSquaredTVArtMetadataSource.h"
#include "services/themoviedb/VLTheMovieDBMetadataSource.h"
#include "services/themoviedb/VLTheMovieDBTVMetadataSource.h"
#include "services/thetvdb/VLTheTVDBMetadataSource.h"

#include <QCryptographicHash>

#include <cstring>
#include <mutex>

namespace {

std::mutex g_factoryMutex;
VLMetadataOperation::SourceFactory g_factory;

// Compares the text of the names, not the pointers. A name that matches no entry gets the movie
// database source.
std::shared_ptr<VLMetadataSourceOperation> makeStandardSource(const char *className,
                                                              const std::shared_ptr<VLMetaData> &record)
{
    const auto is = [className](const char *name) { return std::strcmp(className, name) == 0; };
    if (is("VLTheTVDBMetadataSource"))
        return std::make_shared<VLTheTVDBMetadataSource>(record);
    if (is("VLTheMovieDBTVMetadataSource"))
        return std::make_shared<VLTheMovieDBTVMetadataSource>(record);
    if (is("VLIMVDbMetadataSource"))
        return std::make_shared<VLIMVDbMetadataSource>(record);
    if (is("VLAppleTVMetadataSource"))
        return std::make_shared<VLAppleTVMetadataSource>(record);
    if (is("VLITunesStoreMetadataSource"))
        return std::make_shared<VLITunesStoreMetadataSource>(record);
    if (is("VLSquaredTVArtMetadataSource"))
        return std::make_shared<VLSquaredTVArtMetadataSource>(record);
    return std::make_shared<VLTheMovieDBMetadataSource>(record);
}

// NSString's intValue reading: leading white space, a sign, the digits.
qint64 leadingNumber(const QString &text)
{
    // "0111161" gives 111161, while "tt0111161" gives 0 because no digit leads. Reading stops once
    // the value reaches 2^53, so the next multiplication by ten can never overflow.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        negative = text.at(i++) == QLatin1Char('-');
    qint64 value = 0;
    while (i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9') && value < (qint64(1) << 53))
        value = value * 10 + (text.at(i++).unicode() - '0');
    return negative ? -value : value;
}

} // namespace

VLMetadataOperation::VLMetadataOperation(const std::shared_ptr<VLMetaData> &metadata)
    : m_metadata(metadata ? metadata->copy() : std::make_shared<VLMetaData>())
{
}

void VLMetadataOperation::setSourceFactory(SourceFactory factory)
{
    // An empty function brings the built-in sources back.
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}

std::shared_ptr<VLMetadataSourceOperation> VLMetadataOperation::makeSource(const char *className) const
{
    // The factory is copied under the lock and called outside it, so a factory that itself calls
    // setSourceFactory does not deadlock.
    SourceFactory factory;
    {
        std::lock_guard lock(g_factoryMutex);
        factory = g_factory;
    }
    if (factory) {
        if (auto source = factory(className, m_metadata))
            return source;
    }
    return makeStandardSource(className, m_metadata);
}

void VLMetadataOperation::main()
{
    VLMetaData &record = *m_metadata;
    // No older-system branch here: the system-dependent type is the wide one.
    if (record.artworkType() == VLArtworkTypeSystemDependent)
        record.setArtworkType(VLArtworkTypeWide);

    const char *mainClass = "VLTheMovieDBMetadataSource";
    if (record.videoKind() == VLVideoKindTVShow) {
        mainClass = VLUserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("databaseForTvShow")) == 1
                        ? "VLTheTVDBMetadataSource"
                        : "VLTheMovieDBTVMetadataSource";
    } else if (record.videoKind() == VLVideoKindMusicVideo) {
        mainClass = "VLIMVDbMetadataSource";
    }
    const std::shared_ptr<VLMetadataSourceOperation> mainSource = makeSource(mainClass);
    // A source that cannot be added ends the lookup with metadataFound still false.
    if (!addOperation(mainSource))
        return;

    if (record.artworkType() == VLArtworkTypeWide) {
        auto appleTV = makeSource("VLAppleTVMetadataSource");
        appleTV->addDependency(mainSource);
        if (!addOperation(appleTV))
            return;
        // The dependencies only order the sources among themselves; these waits keep main from
        // reading the record while a source may still be writing to it.
        mainSource->waitUntilFinished();
        appleTV->waitUntilFinished();
    } else {
        auto store = makeSource("VLITunesStoreMetadataSource");
        store->addDependency(mainSource);
        if (!addOperation(store))
            return;
        auto square = makeSource("VLSquaredTVArtMetadataSource");
        // Depends on the store source, which depends on the main one, so the three fill the shared
        // record in turn.
        square->addDependency(store);
        if (!addOperation(square))
            return;
        square->waitUntilFinished();
        mainSource->waitUntilFinished();
        store->waitUntilFinished();
    }
    if (isCancelled())
        return;

    // A source from a custom factory that is no search source counts as not found, and m_failure
    // then stays empty.
    const auto *searchSource = dynamic_cast<const VLMetadataSearchSource *>(mainSource.get());
    if (!searchSource || !searchSource->metadataFound()) {
        if (searchSource)
            m_failure = searchSource->searchFailure();
        setMetadataFound(false);
        return;
    }
    setMetadataFound(true);

    if (!checkArtworks())
        return;
    // 0 stands for no identifier; one that a source has already set is kept.
    if (record.contentID() == 0)
        record.setContentID(contentIdentifier(record));
}

bool VLMetadataOperation::checkArtworks()
{
    VLMetaData &record = *m_metadata;
    // Only the first artwork is waited for, and each one that replaces it
    // after a failed load; the others load when they are first drawn.
    for (;;) {
        // Each pass either returns or shortens the list by one, so the loop ends at the latest
        // with an empty list. A null first artwork is left in place.
        const VLArtworkList artworks = record.artworks().value_or(VLArtworkList());
        if (artworks.isEmpty() || artworks.first().isNull() || artworks.first().isValid())
            return true;
        if (const std::shared_ptr<VLAsyncImage> image = VLAsyncImage::ofArtwork(artworks.first()))
            image->waitUntilLoaded();
        if (isCancelled())
            return false;
        // What still cannot be drawn failed to load (or is of a kind that
        // never loads here): it gives way to the next.
        if (!artworks.first().isValid())
            record.setArtworks(artworks.mid(1));
    }
}

quint64 VLMetadataOperation::contentIdentifier(const VLMetaData &record)
{
    if (!record.imdbId().isNull()) {
        const qint64 number = leadingNumber(record.imdbId());
        if (number >= 1)
            return quint64(number);
    }
    // The first valid variant wins, even if it converts to 0.
    for (const QVariant &identifier : {record.tvdbEpisodeId(), record.tmdbMovieId(), record.tmdbEpisodeId()}) {
        if (identifier.isValid())
            return identifier.toULongLong();
    }
    const QByteArray digest = QCryptographicHash::hash(record.name().toUtf8(), QCryptographicHash::Md5);
    quint64 sum = 0;
    // The cast keeps bytes from 0x80 up positive where char is signed. Sixteen bytes of at most
    // 255 give a sum between 0 and 4080.
    for (char byte : digest)
        sum += quint8(byte);
    return sum;
}
