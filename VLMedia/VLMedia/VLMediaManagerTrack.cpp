/*
 * Carries out the operations of one library track by looking its record up afresh for each call.
 * Most methods hand a lambda to withLibraryTrack(), which checks the identifier, fetches the
 * record by persistent ID and runs the lambda with the store and the record, or with nullptr. Tag
 * reading and writing then go to the mapping functions of the application the identifier stands
 * for. reveal() takes the location found this way and passes it to the desktop's file manager over
 * D-Bus.
 */
#include <VLMedia/VLMediaManagerTrack.h>

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/library/VLMediaLibraryStore.h>
#include <VLMedia/library/VLMediaManagerTrackTagMapping.h>
#include <VLMedia/platform/VLError.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

namespace {

// The longest reveal() waits for the file manager's reply: 10000 ms, or 10 seconds.
constexpr int revealTimeoutMs = 10000;

} // namespace

VLMediaManagerTrack::VLMediaManagerTrack(const QString &identifier, const QString &persistentID)
    : m_identifier(identifier), m_persistentID(persistentID)
{
}

std::shared_ptr<VLMediaManagerTrack> VLMediaManagerTrack::trackWithIdentifier(const QString &identifier,
                                                                              const QString &persistentID)
{
    return std::make_shared<VLMediaManagerTrack>(identifier, persistentID);
}

bool VLMediaManagerTrack::hasLibraryIdentifier() const
{
    if (VLMediaManagerApplication::isLibraryIdentifier(m_identifier))
        return true;
    VLMEDIA_LOG_WARN("Wrong SBObject type!");
    return false;
}

// Runs the body before it returns, so lambdas may capture locals by reference. The result tells
// only whether the identifier was known: a track that is gone still gives true, with nullptr
// passed to the body. Being defined here, the template can be used in this source file alone.
template <typename Body>
bool VLMediaManagerTrack::withLibraryTrack(Body &&body, VLError *error) const
{
    if (!hasLibraryIdentifier())
        return false;
    VLMediaLibraryStore store;
    VLMediaLibraryStore::Track track;
    const bool found = store.trackWithPersistentID(m_identifier, m_persistentID, &track, error);
    body(store, found ? &track : nullptr);
    return true;
}

std::shared_ptr<VLMetaData> VLMediaManagerTrack::metadata() const
{
    std::shared_ptr<VLMetaData> metadata;
    withLibraryTrack([&](VLMediaLibraryStore &, const VLMediaLibraryStore::Track *found) {
        // The readers are called even when `found` is null. The last branch can only mean TV,
        // since withLibraryTrack() lets no identifier but the three constants through.
        if (VLMediaManagerApplication::isIdentifier(m_identifier, kIdentifierITunes))
            metadata = VLMediaManagerTrackTagMapping::initWithITunesTrack(found);
        else if (VLMediaManagerApplication::isIdentifier(m_identifier, kIdentifierMusic))
            metadata = VLMediaManagerTrackTagMapping::initWithMusicTrack(found);
        else
            metadata = VLMediaManagerTrackTagMapping::initWithTVTrack(found);
    });
    return metadata ? metadata : std::make_shared<VLMetaData>();
}

void VLMediaManagerTrack::setMetadata(const VLMetaData &metadata)
{
    // Shared by the look-up and the writer, so the warning below can report whichever of them
    // failed.
    VLError error;
    bool written = false;
    const bool known = withLibraryTrack(
        [&](VLMediaLibraryStore &store, const VLMediaLibraryStore::Track *track) {
            // A missing track leaves `written` false, so it is logged as a failure with the error
            // the look-up gave, if any.
            if (!track)
                return;
            if (VLMediaManagerApplication::isIdentifier(m_identifier, kIdentifierITunes))
                written = VLMediaManagerTrackTagMapping::writeToITunesTrack(metadata, store, *track, &error);
            else if (VLMediaManagerApplication::isIdentifier(m_identifier, kIdentifierMusic))
                written = VLMediaManagerTrackTagMapping::writeToMusicTrack(metadata, store, *track, &error);
            else
                written = VLMediaManagerTrackTagMapping::writeToTVTrack(metadata, store, *track, &error);
        },
        &error);
    if (!written) {
        if (!known || error.isNull())
            VLMEDIA_LOG_WARN("Error writing metadata to track: %@", QVariant());
        else
            VLMEDIA_LOG_WARN("Error writing metadata to track: %@", error);
    }
}

QDateTime VLMediaManagerTrack::dateAdded() const
{
    QDateTime added;
    withLibraryTrack([&](VLMediaLibraryStore &, const VLMediaLibraryStore::Track *track) {
        if (track)
            added = track->dateAdded;
    });
    return added;
}

QUrl VLMediaManagerTrack::location() const
{
    QUrl url;
    withLibraryTrack([&](VLMediaLibraryStore &, const VLMediaLibraryStore::Track *track) {
        if (track)
            url = QUrl::fromLocalFile(track->location);
    });
    return url;
}

void VLMediaManagerTrack::refresh()
{
    withLibraryTrack([&](VLMediaLibraryStore &store, const VLMediaLibraryStore::Track *track) {
        if (!track)
            return;
        const QFileInfo info(track->location);
        // Checked before the store is written to, so a file that is absent for now costs the track
        // neither its location nor its tags.
        if (!info.isFile()) {
            VLMEDIA_LOG_WARN("The file of library track %@ is missing: %@", m_persistentID, track->location);
            return;
        }
        // If the stored /a/film.mp4 has become a link to /b/film.mp4, the track's location becomes
        // /b/film.mp4.
        const QString location = info.canonicalFilePath();
        if (location != track->location)
            store.setLocation(m_persistentID, location);
        // When no tags can be had from the file, the stored ones stay, though a new location has
        // already been written.
        if (const auto tags = VLMediaManagerTrackTagMapping::tagsOfFile(location))
            store.updateTrack(m_persistentID,
                              VLMediaManagerTrackTagMapping::updateFromFile(m_identifier, location, tags.get()));
    });
}

void VLMediaManagerTrack::reveal()
{
    if (!hasLibraryIdentifier())
        return;
    const QUrl url = location();
    if (url.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        VLMEDIA_LOG_WARN("Cannot reveal %@: no D-Bus session bus", url.toLocalFile());
        return;
    }
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup ID. The URL is fully encoded, so a space goes
    // out as %20.
    request << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    // Blocks the calling thread; a timeout also comes back as an error message and is logged
    // below.
    const QDBusMessage reply = bus.call(request, QDBus::Block, revealTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        VLMEDIA_LOG_WARN("Cannot reveal %@: %@", url.toLocalFile(), reply.errorMessage());
}
