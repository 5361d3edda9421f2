/*
 * Gives access to the file tracks of one media library application, working through a
 * VLMediaLibraryStore made for the call. The exported constants wrap static character arrays, and
 * an identifier is recognised by the address of its characters, so that address has to survive
 * from the caller into m_identifier. add() and trackWithPersistentID() check the identifier before
 * they touch the store, and both answer with a VLMediaManagerTrack built from the identifier and a
 * persistent ID. Text from elsewhere must first pass through identifierForText() to gain a
 * constant's identity.
 */
#include <VLMedia/VLMediaManagerApplication.h>

#include <VLMedia/VLMedia.h>
#include <VLMedia/library/VLMediaLibraryStore.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/library/VLMediaManagerTrackTagMapping.h>
#include <VLMedia/VLMetaData.h>

#include <QFileInfo>

#include <iterator>

namespace {

// Named arrays rather than string literals: the linker may fold equal
// literals into one, which would give a look-alike text the constants'
// identity.
constexpr char16_t iTunesText[] = u"com.apple.iTunes";
constexpr char16_t musicText[] = u"com.apple.Music";
constexpr char16_t tvText[] = u"com.apple.TV";

// fromRawData copies nothing: the string points into the array, which must therefore outlive it.
// The array's size counts the terminating null, so one is taken off: u"com.apple.TV" has 13
// elements and gives 12 characters.
QString rawString(const char16_t *text, size_t size)
{
    return QString::fromRawData(reinterpret_cast<const QChar *>(text), qsizetype(size - 1));
}

// fnfErr: what a library application answers for a file it cannot find.
constexpr int64_t fileNotFoundStatus = -43;


} // namespace

const QString kIdentifierITunes = rawString(iTunesText, std::size(iTunesText));
const QString kIdentifierMusic = rawString(musicText, std::size(musicText));
const QString kIdentifierTV = rawString(tvText, std::size(tvText));

VLMediaManagerApplication::VLMediaManagerApplication(const QString &identifier) : m_identifier(identifier) {}

std::shared_ptr<VLMediaManagerApplication> VLMediaManagerApplication::applicationWithBundleIdentifier(const QString &identifier)
{
    return std::make_shared<VLMediaManagerApplication>(identifier);
}

std::shared_ptr<VLMediaManagerApplication> VLMediaManagerApplication::applicationForMediaKind(int64_t videoKind)
{
    return applicationWithBundleIdentifier(videoKind == VLVideoKindMusicVideo ? kIdentifierMusic : kIdentifierTV);
}

// Changing a copy gives it characters of its own, so it no longer passes here even if its text
// ends up the same.
bool VLMediaManagerApplication::isIdentifier(const QString &identifier, const QString &constant)
{
    // Copies of a constant share its characters; a string built from the same
    // text has characters of its own.
    return identifier.constData() == constant.constData() && identifier.size() == constant.size();
}

bool VLMediaManagerApplication::isLibraryIdentifier(const QString &identifier)
{
    return isIdentifier(identifier, kIdentifierITunes) || isIdentifier(identifier, kIdentifierMusic)
           || isIdentifier(identifier, kIdentifierTV);
}

// Compares by text, with case, but returns a copy of the constant itself, so the result passes
// isLibraryIdentifier() where `text` might not.
QString VLMediaManagerApplication::identifierForText(const QString &text)
{
    for (const QString *constant : {&kIdentifierITunes, &kIdentifierMusic, &kIdentifierTV}) {
        if (text == *constant)
            return *constant;
    }
    return {};
}

std::shared_ptr<VLMediaManagerTrack> VLMediaManagerApplication::add(const QUrl &fileURL, VLError *error) const
{
    if (!isLibraryIdentifier(m_identifier)) {
        VLMEDIA_LOG_WARN("Wrong SBApplication type!");
        return {};
    }
    // A URL that is not a local file leaves the path empty and so ends in the not-found error
    // below.
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : QString();
    const QFileInfo info(path);
    VLError addError;
    if (path.isEmpty() || !info.exists()) {
        addError = VLMedia::errorWithDomain(QLatin1String(VLOSStatusErrorDomain), fileNotFoundStatus,
                                            {{QLatin1String(VLFilePathErrorKey), path},
                                             {QLatin1String(VLLocalizedDescriptionKey),
                                              QStringLiteral("The file \"%1\" could not be found.").arg(path)}});
    } else if (!info.isFile()) {
        // A folder ends here with `error` untouched and no log line.
        return {};
    } else {
        // The library keeps the file where it is, under its canonical path, so
        // that a second add of the same file finds the first track.
        const QString location = info.canonicalFilePath();
        VLMediaLibraryStore store;
        VLMediaLibraryStore::Track track;
        // Success returns at once; a store failure has filled addError and falls through to the
        // lines shared with the missing file.
        if (store.findOrAddTrack(m_identifier, location, QDateTime::currentDateTime(),
                                 VLMediaManagerTrackTagMapping::updateFromFile(
                                     m_identifier, location, VLMediaManagerTrackTagMapping::tagsOfFile(location).get()),
                                 &track,
                                 nullptr, &addError))
            return VLMediaManagerTrack::trackWithIdentifier(m_identifier, track.persistentID);
    }
    vlSetError(error, addError);
    VLMEDIA_LOG_WARN("Failed to add file add %@: %@", fileURL.toString(), addError);
    return {};
}

std::shared_ptr<VLMediaManagerTrack> VLMediaManagerApplication::trackWithPersistentID(const QString &persistentID) const
{
    if (!isLibraryIdentifier(m_identifier)) {
        VLMEDIA_LOG_WARN("Wrong SBApplication type!");
        return {};
    }
    VLMediaLibraryStore store;
    // Only the track's existence matters here, so no record is asked for; the returned track looks
    // itself up again on each call.
    if (!store.trackWithPersistentID(m_identifier, persistentID, nullptr))
        return {};
    return VLMediaManagerTrack::trackWithIdentifier(m_identifier, persistentID);
}
