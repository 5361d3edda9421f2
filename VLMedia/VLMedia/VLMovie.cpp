#include "VLMovie.h"

#include "VLAC3AudioTrack.h"
#include "VLAudioTrack.h"
#include "VLBitmapSubtitleTrack.h"
#include "VLChapterTrack.h"
#include "VLEAC3AudioTrack.h"
#include "reading/VLFormatInput.h"
#include "reading/VLMP4InputCheck.h"
#include "reading/VLFileFingerprint.h"
#include "reading/VLOpenedFile.h"
#include "reading/VLMP4TrackHeaderReader.h"
#include "reading/VLMovieSidecars.h"
#include "VLMedia.h"
#include "VLMetaData.h"
#include "metadata/VLSubtitleTextDetector.h"
#include "VLSubtitleTrack.h"
#include "VLVideoTrack.h"
#include "mp4/CostScope.h"
#include "mp4/File.h"
#include "mp4/FourCC.h"
#include "reading/VLAC3PacketScanner.h"
#include "platform/VLSemaphore.h"
#include "platform/VLSideFileReader.h"
#include "reading/VLSubtitleCueCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstdlib>
#include <cstring>
#include <optional>

using vl::mp4::fourCC;

namespace {

// The platform's "no such file" read error.
constexpr int64_t kFileReadNoSuchFileError = 260;
// The platform's "could not write" error.
constexpr int64_t kFileWriteUnknownError = 512;

const char *const kTextSubtitleExtensions[] = {"ass", "smi", "srt", "ssa", "sub"};

// Why a file FFmpeg takes for a format off the allowed list is not opened.
QString refusedFormatMessage(const QString &path, const QString &format)
{
    const bool playlist = format == QLatin1String("hls") || format == QLatin1String("dash")
                          || format == QLatin1String("concat") || format == QLatin1String("imf");
    return (playlist ? QStringLiteral("The file \u201c%1\u201d is a playlist of other files (%2); it cannot be opened.")
                     : QStringLiteral("The file \u201c%1\u201d is in a format that is not read here (%2); it cannot be "
                                      "opened."))
        .arg(path, format);
}

template <size_t N>
bool extensionIn(const QString &path, const char *const (&list)[N])
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const char *extension : list) {
        if (suffix == QLatin1String(extension))
            return true;
    }
    return false;
}

constexpr int kMaximumStreams = VLFormatInput::MaximumStreams;

// FFmpeg 5.1's mov demuxer drops what the track headers and references say;
// the values read with our MP4 library go into the stream metadata under the
// names the track model reads, as a demuxer that reports them would.
void overlayTrackHeaders(AVFormatContext *context, const QMap<int, VLMP4TrackHeaderReader::TrackHeader> &headers)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream *stream = context->streams[i];
        const auto found = headers.find(stream->id);
        if (found == headers.end())
            continue;
        const VLMP4TrackHeaderReader::TrackHeader &header = found.value();
        auto set = [stream](const char *key, const QByteArray &value) {
            av_dict_set(&stream->metadata, key, value.constData(), 0);
        };
        if (header.flags)
            set("flags", QByteArray::number(header.flags));
        if (header.layer)
            set("layer", QByteArray::number(header.layer));
        if (header.alternateGroup)
            set("alternate_group", QByteArray::number(header.alternateGroup));
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && header.volume)
            set("volume", QByteArray::number(header.volume));
        for (auto reference = header.references.begin(); reference != header.references.end(); ++reference) {
            QByteArrayList ids;
            for (int id : reference.value())
                ids.append(QByteArray::number(id));
            if (!ids.isEmpty())
                set(reference.key().toLatin1().constData(), ids.join(','));
        }
    }
}

} // namespace

VLMovie::VLMovie()
    : m_metadata(std::make_shared<VLMetaData>())
    , m_progressSemaphore(std::make_unique<VLSemaphore>(1))
{
}

VLMovie::~VLMovie()
{
    // Track references are strong, and files can make them circular (a
    // subtitle track that is its own forced track, two audio tracks falling
    // back to each other); the movie's own tracks let go of each other here.
    // Reader outputs hold their source track, so the tracks let go of their
    // outputs too.
    for (const VLTrackRef &track : std::as_const(m_tracks)) {
        track->removeAllOutputs();
        if (auto *audio = qobject_cast<VLAudioTrack *>(track.get())) {
            audio->setFallback_track(nullptr);
            audio->setSubtitle_track(nullptr);
        } else if (auto *subtitle = qobject_cast<VLSubtitleTrack *>(track.get())) {
            subtitle->setForced_track(nullptr);
        }
    }
}

std::shared_ptr<VLMovie> VLMovie::initWithURL(const QUrl &url, VLError *error)
{
    return initWithURLs({url}, error);
}

std::shared_ptr<VLMovie> VLMovie::initWithURLs(const QList<QUrl> &urls, VLError *error)
{
    if (urls.isEmpty())
        return nullptr;
    // A file written while it is opened is opened again: what one opening
    // read may be a mix of two states. One that keeps changing is refused.
    constexpr int kOpenings = 3;
    for (int opening = 1;; ++opening) {
        std::shared_ptr<VLMovie> movie(new VLMovie);
        VLError failure;
        if (movie->open(urls, &failure)) {
            vlSetError(error, failure);
            return movie;
        }
        if (!movie->m_changedWhileOpening || opening == kOpenings) {
            if (movie->m_changedWhileOpening) {
                const QString path = movie->m_inputPaths.value(0);
                failure = changedSourceError(path, QStringLiteral("kept changing while it was opened"));
            }
            vlSetError(error, failure);
            return nullptr;
        }
        VLMEDIA_LOG_WARN("%@ changed while it was opened; it is opened again", urls.first().toString());
    }
}

bool VLMovie::open(const QList<QUrl> &urls, VLError *error)
{
    m_fileURL = urls.first();
    m_fileURLs = urls;
    QStringList paths;
    bool allLocal = true;
    for (const QUrl &url : urls) {
        paths.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
        allLocal = allLocal && url.isLocalFile();
    }
    m_inputPaths = paths;
    const QString firstPath = paths.first();

    // Each file is opened once, before anything reads it: the checks below,
    // FFmpeg and the tag reader read the same descriptors (the same files,
    // whatever happens to their names meanwhile) and charge one budget.
    // Anything but a regular file is refused here and never opened by name.
    if (allLocal) {
        int64_t total = 0;
        for (const QString &path : std::as_const(paths)) {
            int code = 0;
            std::shared_ptr<VLOpenedFile> file = VLOpenedFile::open(path, &code);
            if (!file) {
                vlSetError(error, unopenableFileError(path, code));
                return false;
            }
            total += file->size();
            m_openedFiles.append(std::move(file));
        }
        m_budget = vl::mp4::CostBudget::forFile(total);
        for (const std::shared_ptr<VLOpenedFile> &file : std::as_const(m_openedFiles))
            file->shareBudget(m_budget);
    }
    // Held only while the movie is opened: a listed movie keeps no
    // descriptor, so that its drive can be unmounted; reading it later opens
    // it again and holds it to what was read here (reopenedFiles).
    const auto closeOpenedFiles = qScopeGuard([this] { m_openedFiles.clear(); });
    const auto noteChange = qScopeGuard([this] {
        for (const std::shared_ptr<VLOpenedFile> &file : std::as_const(m_openedFiles)) {
            if (file->hasChanged())
                m_changedWhileOpening = true;
        }
    });

    if (const VLError empty = emptyInputError(); !empty.isNull()) {
        vlSetError(error, empty);
        return false;
    }

    // The subtitle file's own reading is bounded by its own budget.
    vl::mp4::CostScope::run(vl::mp4::CostBudget::forFile(QFileInfo(firstPath).size()),
                            [&] { prepareTextSubtitleFile(error); });

    m_avPath = VLFormatInput::avPath(paths);

    const QList<std::shared_ptr<VLOpenedFile>> readFiles = inputFiles(m_openedFiles);

    // Everything the opening allocates, on this thread (FFmpeg's probe
    // included: it decodes on the calling thread), is charged to the files'
    // budget, and fails past it; so does a scope out of time. A file that
    // spent its budget is refused, also when what ran out of memory gave up
    // quietly (FFmpeg leaves a sample index out when it cannot allocate it).
    const std::shared_ptr<vl::mp4::CostBudget> budget = m_budget ? m_budget : inputsBudget();
    bool opened = false;
    vl::mp4::CostScope::run(budget, [&] { opened = openInputs(readFiles, error); });
    if (budget->isSpent()) {
        const QString refusal = budget->refusal();
        VLMEDIA_LOG_ERROR("%@ is refused: %@", m_fileURL.toString(), refusal);
        vlSetError(error, overBudgetError(refusal));
        return false;
    }
    return opened;
}

std::shared_ptr<vl::mp4::CostBudget> VLMovie::inputsBudget() const
{
    // Files that are not local (a device read by its name) have no opened
    // file to carry the budget.
    int64_t bytes = 0;
    for (const QString &path : m_inputPaths)
        bytes += std::max<int64_t>(QFileInfo(path).size(), 0);
    return vl::mp4::CostBudget::forFile(bytes);
}

bool VLMovie::openInputs(const QList<std::shared_ptr<VLOpenedFile>> &readFiles, VLError *error)
{
    // The file as given (a text subtitle file is read from its UTF-8 copy).
    const QString firstPath = m_fileURL.isLocalFile() ? m_fileURL.toLocalFile() : m_fileURL.toString();

    // Files FFmpeg reads as MP4 go through our own structural check first:
    // FFmpeg sizes its sample index by the counts of sample tables and
    // fragments before it reads a sample, and a damaged count costs
    // gigabytes for a file of kilobytes. Such a file is read up to its
    // damage only, and refused when nothing before the damage holds a sample.
    VLMP4InputCheck::Outcome mp4Check = VLMP4InputCheck::check(m_inputPaths, readFiles);
    const std::optional<vl::mp4::DamageReport> &mp4Damage = mp4Check.damage;
    // Only what the check found damaged is called so; parts it cannot follow
    // are refused for what they are.
    if (mp4Check.refused && (mp4Check.overBudget || !mp4Damage)) {
        VLMEDIA_LOG_ERROR("%@ is refused: %@", m_fileURL.toString(), mp4Check.refusal);
        vlSetError(error, overBudgetError(mp4Check.refusal));
        return false;
    }
    if (mp4Check.refused) {
        VLMEDIA_LOG_ERROR("%@ is damaged: %@", m_fileURL.toString(), mp4Check.refusal);
        vlSetError(error, damagedFileError(mp4Check.refusal));
        return false;
    }
    // FFmpeg refuses a file of more streams than it is allowed as if it had
    // run out of memory: such a file is refused here for what it is.
    if (mp4Check.file && mp4Check.file->trackCount() > uint32_t(kMaximumStreams)) {
        const QString reason = QStringLiteral("it holds %1 tracks, more than the %2 a movie may have")
                                   .arg(mp4Check.file->trackCount())
                                   .arg(kMaximumStreams);
        VLMEDIA_LOG_ERROR("%@ is refused: %@", m_fileURL.toString(), reason);
        vlSetError(error, overBudgetError(reason));
        return false;
    }
    m_readableLength = mp4Check.readableLength;
    if (m_readableLength >= 0)
        VLMEDIA_LOG_WARN("%@ is damaged from byte %lld on; it is read without its damaged fragments",
                         m_fileURL.toString(), static_cast<long long>(m_readableLength));

    AVDictionary *options = VLFormatInput::movieOptions(firstPath);
    VLFormatInput input;
    int result = input.open(m_inputPaths, &options, m_readableLength, readFiles);
    av_dict_free(&options);
    if (result >= 0)
        result = input.findStreamInfo();
    if (result < 0) {
        QVariantMap info{{QString::fromLatin1(VLURLErrorKey), m_fileURL}};
        if (const QString format = input.refusedFormat(); !format.isEmpty()) {
            // A playlist names other files to read; they would be read
            // without any of the checks above.
            info.insert(QString::fromLatin1(VLLocalizedDescriptionKey), refusedFormatMessage(firstPath, format));
        } else if (extensionIn(firstPath, kTextSubtitleExtensions)) {
            // FFmpeg's own words ("Invalid argument", "Invalid data found
            // when processing input") say nothing of what is wrong with it.
            info.insert(QString::fromLatin1(VLLocalizedDescriptionKey),
                        QStringLiteral("The subtitle file \u201c%1\u201d is broken or holds no subtitles that can be "
                                       "read; it cannot be opened.")
                            .arg(firstPath));
        } else if (result == AVERROR(EINVAL)) {
            // FFmpeg refused what its probe took it for.
            info.insert(QString::fromLatin1(VLLocalizedDescriptionKey),
                        QStringLiteral("The file \u201c%1\u201d is in no format that is read here; it cannot be opened.")
                            .arg(firstPath));
        } else if (result == AVERROR(ENOMEM)) {
            // What FFmpeg answers for a file of more streams than allowed,
            // and for headers asking for more memory than they could use.
            info.insert(QString::fromLatin1(VLLocalizedDescriptionKey),
                        QStringLiteral("The file \u201c%1\u201d cannot be opened: it holds more than %2 streams, or its "
                                       "headers ask for more memory than a movie may take.")
                            .arg(firstPath)
                            .arg(kMaximumStreams));
        }
        vlSetError(error, VLMedia::errorWithCode(result, info));
        return false;
    }
    AVFormatContext *context = input.context();

    m_format = QString::fromUtf8(context->iformat->name);
    const QString firstSuffix = QFileInfo(firstPath).suffix().toLower();
    const bool mp4Family = m_format.contains(QLatin1String("mov"));
    if (mp4Family && (firstSuffix == QLatin1String("mp4") || firstSuffix == QLatin1String("m4v"))) {
        const bool damaged = mp4Damage ? mp4Damage->isDamaged() : VLMedia::checkMP4FileForCorruption(firstPath);
        m_isUpdateable = !damaged;
        if (damaged)
            storeError(VLMedia::errorWithCode(VLMediaErrorCorruptedFile, {{QString::fromLatin1(VLURLErrorKey), m_fileURL}}));
    }

    av_dump_format(context, 0, m_avPath.toUtf8().constData(), 0);
    m_bitrate = context->bit_rate;
    if (context->duration != AV_NOPTS_VALUE)
        m_duration = VLTime::make(context->duration, 1000000);
    m_durationEstimated = context->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    m_durationFromRestartingClock = context->iformat->flags & AVFMT_TS_DISCONT;

    if (context->metadata) {
        if (auto metadata = VLMetaData::initWithDictionary(context->metadata))
            m_metadata = metadata;
    }

    // MP4-family files are also read with our MP4 library, for what FFmpeg
    // does not report: track headers and references, and the iTunes-style
    // tags under their own names.
    QMap<int, VLMP4TrackHeaderReader::TrackHeader> trackHeaders;
    if (mp4Family && m_inputPaths.size() == 1) {
        // The file the check parsed, where it did.
        std::shared_ptr<vl::mp4::File> file = mp4Check.file;
        if (!file && !mp4Check.damage)
            file = vl::mp4::File::read(m_inputPaths.first());
        if (file) {
            trackHeaders = VLMP4TrackHeaderReader::read(*file);
            overlayTrackHeaders(context, trackHeaders);
            // The covers come with the tags; FFmpeg's attached pictures
            // are the same covers again.
            m_coversRead = m_metadata->readFromFile(file.get());
        }
    }
    // Reading the tags (their pictures and XML too) charged the file's
    // budget: a file that spent it is refused, not half read (open() says
    // why).
    if (m_budget && m_budget->isSpent())
        return false;

    buildTracks(context, error);
    // FairPlay-protected streams are known by their sample entry only.
    for (const VLTrackRef &track : std::as_const(m_tracks)) {
        const uint32_t entryType = trackHeaders.value(track->trackID()).sampleEntryType;
        if (entryType == fourCC("drmi") || entryType == fourCC("drms") || entryType == fourCC("drmt"))
            track->setCodec_id(int32_t(entryType));
    }
    applyDefaultLanguage();
    applyTrackRelations(context);

    // DVD-Video title sets and EyeTV recordings take tags and chapters from
    // the files beside them.
    VLMovieSidecars::apply(firstPath, *m_metadata, m_chapters);

    if (context->nb_chapters >= 2 && !m_chapters)
        m_chapters = VLChapterTrack::initWithFormatContext(context);

    bool onlyTextSubtitles = true;
    for (const VLTrackRef &track : std::as_const(m_tracks)) {
        if (!qobject_cast<VLSubtitleTrack *>(track.get()))
            onlyTextSubtitles = false;
    }
    if (onlyTextSubtitles) {
        // A movie of text subtitles has no movie reader: its samples go
        // straight to the tracks.
        detectSubtitleLanguageAndEncoding();
    }

    input.close();
    readFileSizes(error);
    m_fileHash = calculateHash();
    // What was read, held from now on by every reader of the files.
    for (const std::shared_ptr<VLOpenedFile> &file : std::as_const(m_openedFiles)) {
        QString problem;
        std::shared_ptr<VLFileFingerprint> fingerprint = file->takeFingerprint(&problem);
        if (!fingerprint) {
            m_changedWhileOpening = true;
            vlSetError(error, changedSourceError(file->path(), problem));
            return false;
        }
        m_fingerprints.append(std::move(fingerprint));
    }
    return true;
}

VLError VLMovie::damagedFileError(const QString &reason) const
{
    const QString firstPath = m_inputPaths.first();
    return VLMedia::errorWithCode(
        VLMediaErrorCorruptedFile,
        {{QString::fromLatin1(VLURLErrorKey), m_fileURL},
         {QString::fromLatin1(VLFilePathErrorKey), firstPath},
         {QString::fromLatin1(VLLocalizedDescriptionKey),
          QStringLiteral("The file \u201c%1\u201d is damaged; it cannot be opened: %2.").arg(firstPath, reason)}});
}

VLError VLMovie::overBudgetError(const QString &reason) const
{
    const QString firstPath = m_inputPaths.first();
    return VLMedia::errorWithCode(
        VLMediaErrorOpenFileFailed,
        {{QString::fromLatin1(VLURLErrorKey), m_fileURL},
         {QString::fromLatin1(VLFilePathErrorKey), firstPath},
         {QString::fromLatin1(VLLocalizedDescriptionKey),
          QStringLiteral("The file \u201c%1\u201d is refused: %2.").arg(firstPath, reason)}});
}

QList<std::shared_ptr<VLOpenedFile>> VLMovie::inputFiles(const QList<std::shared_ptr<VLOpenedFile>> &files) const
{
    if (!m_utf8Copy || files.isEmpty())
        return files;
    // The copy is the program's own; the user's file was read once, whole,
    // and is held to that by its fingerprint.
    std::shared_ptr<VLOpenedFile> copy = VLOpenedFile::open(m_utf8Copy->fileName(), nullptr,
                                                            VLOpenedFile::Access::Read, m_budget);
    return copy ? QList<std::shared_ptr<VLOpenedFile>>{copy} : QList<std::shared_ptr<VLOpenedFile>>();
}

std::shared_ptr<VLOpenedFile> VLMovie::firstFile() const
{
    if (!m_openedFiles.isEmpty())
        return m_openedFiles.first();
    return m_fingerprints.isEmpty() ? nullptr
                                    : VLOpenedFile::reopen(m_fingerprints.first(), nullptr, VLOpenedFile::Access::Read,
                                                           m_budget);
}

QList<std::shared_ptr<VLOpenedFile>> VLMovie::reopenedFiles(VLError *error, bool forWriting) const
{
    QList<std::shared_ptr<VLOpenedFile>> files;
    if (m_fingerprints.isEmpty() || m_fingerprints.size() != m_inputPaths.size())
        return files;
    for (const std::shared_ptr<VLFileFingerprint> &fingerprint : m_fingerprints) {
        VLFileFingerprint::Verdict verdict = VLFileFingerprint::Verdict::Unchanged;
        std::shared_ptr<VLOpenedFile> file = VLOpenedFile::reopen(
            fingerprint, &verdict, forWriting ? VLOpenedFile::Access::ReadWrite : VLOpenedFile::Access::Read, m_budget);
        if (!file) {
            // A file that may only be read is the one opened: nothing to read
            // again, the run fails with its reason.
            vlSetError(error, verdict == VLFileFingerprint::Verdict::NotWritable
                                  ? VLMedia::errorWithCode(VLMediaErrorOpenFileFailed,
                                                           {{QLatin1String(VLFilePathErrorKey), fingerprint->path()},
                                                            {QLatin1String(VLURLErrorKey), QUrl::fromLocalFile(fingerprint->path())},
                                                            {QLatin1String(VLLocalizedDescriptionKey),
                                                             vlFormat("The source %@ %@", fingerprint->path(),
                                                                      VLFileFingerprint::describe(verdict))}})
                                  : changedSourceError(fingerprint->path(), VLFileFingerprint::describe(verdict)));
            return {};
        }
        files.append(std::move(file));
    }
    return forWriting ? files : inputFiles(files);
}

VLError VLMovie::sourceChangeError() const
{
    for (const std::shared_ptr<VLFileFingerprint> &fingerprint : m_fingerprints) {
        if (const VLFileFingerprint::Verdict verdict = fingerprint->checkPath();
            verdict != VLFileFingerprint::Verdict::Unchanged)
            return changedSourceError(fingerprint->path(), VLFileFingerprint::describe(verdict));
    }
    return {};
}

VLError VLMovie::changedSourceError(const QString &path, const QString &change)
{
    return VLMedia::errorWithCode(VLMediaErrorOpenFileFailed,
                                  {{QLatin1String(VLFilePathErrorKey), path},
                                   {QLatin1String(VLURLErrorKey), QUrl::fromLocalFile(path)},
                                   {QLatin1String(VLSourceChangedErrorKey), path},
                                   {QLatin1String(VLLocalizedDescriptionKey),
                                    vlFormat("The source %@ %@", path, change)}});
}

VLError VLMovie::unopenableFileError(const QString &path, int code)
{
    const QString reason = code == EINVAL ? QStringLiteral("it is not a regular file")
                           : code == EISDIR ? QStringLiteral("it is a folder")
                                            : QString::fromLocal8Bit(strerror(code));
    return VLMedia::errorWithCode(AVERROR(code == EISDIR ? EISDIR : code),
                                  {{QString::fromLatin1(VLURLErrorKey), QUrl::fromLocalFile(path)},
                                   {QString::fromLatin1(VLFilePathErrorKey), path},
                                   {QString::fromLatin1(VLLocalizedDescriptionKey),
                                    QStringLiteral("The file \u201c%1\u201d cannot be opened: %2.").arg(path, reason)}});
}

VLError VLMovie::emptyInputError() const
{
    for (const QString &path : m_inputPaths) {
        const QFileInfo info(path);
        if (info.isFile() && info.size() == 0)
            return VLMedia::errorWithCode(AVERROR_INVALIDDATA,
                                          {{QString::fromLatin1(VLURLErrorKey), QUrl::fromLocalFile(path)},
                                           {QString::fromLatin1(VLFilePathErrorKey), path},
                                           {QString::fromLatin1(VLLocalizedDescriptionKey),
                                            QStringLiteral("The file \u201c%1\u201d is empty.").arg(path)}});
    }
    return VLError();
}

void VLMovie::prepareTextSubtitleFile(VLError *error)
{
    const QString path = m_inputPaths.first();
    if (!extensionIn(path, kTextSubtitleExtensions))
        return;
    // The opened file itself, not its name.
    const std::optional<QByteArray> bytes =
        m_openedFiles.isEmpty() ? VLSideFileReader::read(path, VLSubtitleCueCheck::LineCountingLimit)
                                : m_openedFiles.first()->readAll(VLSubtitleCueCheck::LineCountingLimit);
    if (!bytes)
        return;
    const auto detection = VLSubtitleTextDetector::detect(*bytes);
    if (!detection || !VLSubtitleTextDetector::isWideUnicode(detection->encoding))
        return;
    VLMEDIA_LOG_VERBOSE("Detected encoding %@. Converting to UTF-8", detection->charset);
    // The user's file stays as it is: FFmpeg reads a UTF-8 copy that lives as
    // long as the movie.
    auto copy = std::make_unique<QTemporaryFile>(
        QDir::tempPath() + QStringLiteral("/vidlore-subtitle-XXXXXX.") + QFileInfo(path).suffix());
    if (!copy->open() || copy->write(detection->text.toUtf8()) < 0 || !copy->flush()) {
        VLMEDIA_LOG_ERROR("Failed to write to file: %@", copy->errorString());
        vlSetError(error, VLError(QString::fromLatin1(VLCocoaErrorDomain), kFileWriteUnknownError,
                                  {{QString::fromLatin1(VLFilePathErrorKey), copy->fileName()},
                                   {QString::fromLatin1(VLLocalizedDescriptionKey), copy->errorString()}}));
        return;
    }
    copy->close();
    m_inputPaths[0] = copy->fileName();
    m_utf8Copy = std::move(copy);
}

void VLMovie::readFileSizes(VLError *error)
{
    m_fileSize = 0;
    // The sizes of the files opened, whatever stands at their names now.
    if (!m_openedFiles.isEmpty()) {
        for (const std::shared_ptr<VLOpenedFile> &file : std::as_const(m_openedFiles))
            m_fileSize += uint64_t(file->size());
        return;
    }
    for (const QUrl &url : std::as_const(m_fileURLs)) {
        const QFileInfo info(url.toLocalFile());
        if (!info.exists()) {
            vlSetError(error, VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), kFileReadNoSuchFileError,
                                                       {{QString::fromLatin1(VLFilePathErrorKey), info.filePath()}}));
            continue;
        }
        m_fileSize += uint64_t(info.size());
    }
}

QString VLMovie::calculateHash() const
{
    constexpr int64_t blockSize = 65536;
    // The file the movie opened, never another one at its name.
    const std::shared_ptr<VLOpenedFile> file = firstFile();
    if (!file) {
        VLMEDIA_LOG_WARN("Failed to open file %@: %@", m_fileURL.toString(),
                         QStringLiteral("it is no longer the file that was opened"));
        return {};
    }
    const int64_t size = file->size();
    if (size < blockSize)
        return {};
    QByteArray head(blockSize, Qt::Uninitialized);
    QByteArray tail(blockSize, Qt::Uninitialized);
    const auto readBlock = [&file](int64_t offset, QByteArray &block) {
        for (int64_t done = 0; done < blockSize;) {
            const int64_t got = file->read(offset + done, block.data() + done, blockSize - done);
            if (got <= 0)
                return false;
            done += got;
        }
        return true;
    };
    if (!readBlock(0, head) || !readBlock(size - blockSize, tail)) {
        VLMEDIA_LOG_WARN("Failed to read file %@: %@", m_fileURL.toString(), QString::fromLocal8Bit(strerror(errno)));
        return {};
    }
    uint64_t hash = uint64_t(size);
    for (const QByteArray *block : {&head, &tail}) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(block->constData());
        for (int64_t offset = 0; offset < blockSize; offset += 8) {
            uint64_t word = 0;
            for (int k = 7; k >= 0; --k)
                word = (word << 8) | bytes[offset + k];
            hash += word;
        }
    }
    return vlFormat("%016qx", hash);
}

void VLMovie::setFileURL(const QUrl &url)
{
    if (m_fileURL == url)
        return;
    m_fileURL = url;
    emit fileURLChanged();
}

void VLMovie::storeError(const VLError &error)
{
    if (m_error.isNull())
        m_error = error;
}

VLTime VLMovie::duration() const
{
    if (m_duration.isValid())
        return m_duration;
    VLTime longest;
    for (const VLTrackRef &track : m_tracks) {
        const VLTime trackDuration = track->duration();
        if (trackDuration.isValid() && (!longest.isValid() || VLTime::compare(trackDuration, longest) > 0))
            longest = trackDuration;
    }
    return longest;
}

VLTime VLMovie::declaredDuration() const
{
    if (m_durationEstimated || m_durationFromRestartingClock)
        return VLTime::invalid();
    VLTime longest = m_duration.isNumeric() ? m_duration : VLTime::invalid();
    for (const VLTrackRef &track : m_tracks) {
        const VLTime trackDuration = track->duration();
        if (trackDuration.isNumeric() && (!longest.isValid() || trackDuration > longest))
            longest = trackDuration;
    }
    return longest.isNumeric() && longest > VLTime::zero() ? longest : VLTime::invalid();
}

VLTrackRef VLMovie::trackWithStreamIndex(int32_t streamIndex) const
{
    for (const VLTrackRef &track : m_tracks) {
        if (track->streamIndex() == streamIndex)
            return track;
    }
    return nullptr;
}

VLTrackRef VLMovie::trackWithID(int32_t trackID) const
{
    for (const VLTrackRef &track : m_tracks) {
        if (track->trackID() == trackID)
            return track;
    }
    return nullptr;
}

bool VLMovie::hasProtectedContent() const
{
    for (const VLTrackRef &track : m_tracks) {
        const auto code = uint32_t(track->codec_id());
        if (code == fourCC("drmi") || code == fourCC("drms") || code == fourCC("drmt"))
            return true;
    }
    return false;
}

bool VLMovie::isEncodeable() const
{
    bool hasVideo = false;
    for (const VLTrackRef &track : m_tracks)
        hasVideo = hasVideo || qobject_cast<VLVideoTrack *>(track.get());
    return hasVideo && !hasProtectedContent();
}

bool VLMovie::isMuxable() const
{
    for (const VLTrackRef &track : m_tracks) {
        if (qobject_cast<VLVideoTrack *>(track.get()) && !track->isMuxable()) {
            VLMEDIA_LOG_WARN("Not muxable: %@", track->description());
            return false;
        }
    }
    return true;
}

int32_t VLMovie::videoCodec() const
{
    for (const VLTrackRef &track : m_tracks) {
        const auto *video = qobject_cast<VLVideoTrack *>(track.get());
        if (video && !video->isChapterImageTrack())
            return video->codec_id();
    }
    return 0;
}

uint64_t VLMovie::width() const
{
    uint64_t largest = 0;
    for (const VLTrackRef &track : m_tracks) {
        if (const auto *video = qobject_cast<VLVideoTrack *>(track.get()))
            largest = std::max(largest, video->width());
    }
    return largest;
}

uint64_t VLMovie::height() const
{
    uint64_t largest = 0;
    for (const VLTrackRef &track : m_tracks) {
        if (const auto *video = qobject_cast<VLVideoTrack *>(track.get()))
            largest = std::max(largest, video->height());
    }
    return largest;
}

QString VLMovie::description() const
{
    QString text = m_fileURL.toString();
    for (const VLTrackRef &track : m_tracks)
        text += QStringLiteral("\n\t") + track->description();
    return text;
}
