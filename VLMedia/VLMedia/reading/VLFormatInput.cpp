#include "VLFormatInput.h"

#include "VLOpenedFile.h"
#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/CostBudget.h>
#include <VLMedia/mp4/CostScope.h>
#include <VLMedia/platform/VLPictureDecoder.h>

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

struct VLFormatInput::JoinedFiles {
    struct Part {
        QString path;
        int64_t start = 0;
        int64_t size = 0;
        // Read through this descriptor instead of opening the path.
        std::shared_ptr<VLOpenedFile> opened;
    };

    std::vector<Part> parts;
    int64_t totalSize = 0;
    int64_t position = 0;
    size_t currentPart = SIZE_MAX;
    QFile file;
    AVIOContext *io = nullptr;

    ~JoinedFiles()
    {
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    bool openPart(size_t index)
    {
        if (currentPart == index)
            return true;
        file.close();
        currentPart = SIZE_MAX;
        file.setFileName(parts[index].path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        currentPart = index;
        return true;
    }

    // Reads up to `want` bytes at `offset` in part `index`, from its opened
    // descriptor or by its name; -1 on a failure.
    int64_t readPart(size_t index, int64_t offset, uint8_t *buffer, int64_t want)
    {
        const Part &part = parts[index];
        if (part.opened)
            return part.opened->read(offset, buffer, want);
        if (!openPart(index) || !file.seek(offset))
            return -1;
        return file.read(reinterpret_cast<char *>(buffer), want);
    }

    int read(uint8_t *buffer, int size)
    {
        int done = 0;
        while (done < size && position < totalSize) {
            size_t index = 0;
            while (index + 1 < parts.size() && position >= parts[index].start + parts[index].size)
                ++index;
            const Part &part = parts[index];
            const int64_t inPart = position - part.start;
            const int64_t want = std::min<int64_t>(size - done, part.size - inPart);
            const int64_t got = readPart(index, inPart, buffer + done, want);
            if (got < 0)
                return done > 0 ? done : AVERROR(EIO);
            if (got == 0) {
                // The part shrank since it was measured: continue with the next.
                position = part.start + part.size;
                continue;
            }
            done += int(got);
            position += got;
        }
        return done > 0 ? done : AVERROR_EOF;
    }

    int64_t seek(int64_t offset, int whence)
    {
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return totalSize;
        case SEEK_SET: break;
        case SEEK_CUR: offset += position; break;
        case SEEK_END: offset += totalSize; break;
        default: return AVERROR(EINVAL);
        }
        if (offset < 0)
            return AVERROR(EINVAL);
        position = offset;
        return position;
    }

    // Called from FFmpeg's frames: a reading that has spent its file's
    // budget (or its time) stops here, and nothing throws.
    static int readPacket(void *opaque, uint8_t *buffer, int size)
    {
        if (vl::mp4::CostScope::mustStop())
            return AVERROR_EXIT;
        const vl::mp4::CostScope::Suspension suspension;
        return static_cast<JoinedFiles *>(opaque)->read(buffer, size);
    }
    static int64_t seekPacket(void *opaque, int64_t offset, int whence)
    {
        const vl::mp4::CostScope::Suspension suspension;
        return static_cast<JoinedFiles *>(opaque)->seek(offset, whence);
    }
};

namespace {

// Containers and elementary streams read from the file alone: movies, the
// sound and subtitle streams that come with them, and text subtitle files.
// Not here: playlists and file lists (hls, dash, concat, imf), numbered image
// sequences (image2), the demuxers that read a second file named inside the
// first (vobsub), and network and device inputs.
constexpr const char *AllowedFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,"
    "matroska,webm,"
    "avi,asf,flv,live_flv,ogg,dv,rm,mxf,wtv,nuv,nut,ivf,flic,gxf,ty,"
    "mpeg,mpegts,mpegvideo,h264,hevc,m4v,vc1,av1,obu,"
    "aac,ac3,eac3,mp3,dts,dtshd,truehd,mlp,loas,wav,w64,flac,"
    "srt,ass,sami,microdvd,subviewer,subviewer1,mpsub,webvtt,sup";

// FFmpeg asks between the steps of long work (and its own file reads):
// a reading whose scope has spent its budget, or its time, is stopped.
int interruptReading(void *)
{
    return vl::mp4::CostScope::mustStop() ? 1 : 0;
}

// What decoding a picture of `pixels` takes, at most: the frame and the
// decoder's own planes (a progressive JPEG keeps its coefficients).
constexpr int64_t kDecodedBytesPerPixel = 8;

} // namespace

VLFormatInput::VLFormatInput() = default;

VLFormatInput::~VLFormatInput()
{
    close();
}

AVDictionary *VLFormatInput::movieOptions(const QString &path)
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "export_all", "1", 0);
    av_dict_set(&options, "max_streams", QByteArray::number(MaximumStreams).constData(), 0);
    static const QStringList mpegStreamSuffixes{QStringLiteral("m2ts"), QStringLiteral("mpeg"), QStringLiteral("mpg"),
                                                QStringLiteral("ts"), QStringLiteral("vob")};
    if (mpegStreamSuffixes.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive)) {
        av_dict_set(&options, "probesize", "104857600", 0);
        av_dict_set(&options, "analyzeduration", "1800000000", 0);
    } else {
        av_dict_set(&options, "probesize", "10485760", 0);
    }
    return options;
}

const char *VLFormatInput::allowedFormats()
{
    return AllowedFormats;
}

bool VLFormatInput::isAllowedFormat(const AVInputFormat *format)
{
    return format && av_match_list(format->name, AllowedFormats, ',') > 0;
}

QString VLFormatInput::avPath(const QStringList &paths)
{
    if (paths.size() == 1)
        return paths.first();
    return QStringLiteral("concat:") + paths.join(QLatin1Char('|'));
}

std::unique_ptr<VLFormatInput::JoinedFiles> VLFormatInput::joinFiles(const QStringList &paths, int64_t readableLength,
                                                                     const QList<std::shared_ptr<VLOpenedFile>> &opened,
                                                                     int *error)
{
    const bool cut = paths.size() == 1 && readableLength >= 0;
    auto joined = std::make_unique<JoinedFiles>();
    for (qsizetype index = 0; index < paths.size(); ++index) {
        const std::shared_ptr<VLOpenedFile> file = opened.value(index);
        int64_t size = 0;
        if (file) {
            size = file->size();
        } else {
            const QFile named(paths.at(index));
            if (!named.exists()) {
                *error = AVERROR(ENOENT);
                return nullptr;
            }
            size = named.size();
        }
        if (cut)
            size = std::min(size, readableLength);
        joined->parts.push_back({paths.at(index), joined->totalSize, size, file});
        joined->totalSize += size;
    }
    constexpr int bufferSize = 64 * 1024;
    auto *buffer = static_cast<uint8_t *>(av_malloc(bufferSize));
    if (buffer)
        joined->io = avio_alloc_context(buffer, bufferSize, 0, joined.get(), &JoinedFiles::readPacket, nullptr,
                                        &JoinedFiles::seekPacket);
    if (!joined->io) {
        av_free(buffer);
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    return joined;
}

const AVInputFormat *VLFormatInput::probeFormat(const QStringList &paths,
                                                const QList<std::shared_ptr<VLOpenedFile>> &opened)
{
    if (paths.isEmpty())
        return nullptr;
    // The same URL and bytes avformat_open_input probes, so that the answer
    // is the demuxer it takes.
    const QByteArray url = QStringLiteral("file:").append(paths.first()).toUtf8();
    const AVInputFormat *format = nullptr;
    if (paths.size() > 1 || !opened.isEmpty()) {
        int error = 0;
        const std::unique_ptr<JoinedFiles> joined = joinFiles(paths, -1, opened, &error);
        if (joined && av_probe_input_buffer2(joined->io, &format, url.constData(), nullptr, 0, 0) < 0)
            format = nullptr;
        return format;
    }
    AVIOContext *io = nullptr;
    if (avio_open2(&io, url.constData(), AVIO_FLAG_READ, nullptr, nullptr) < 0)
        return nullptr;
    if (av_probe_input_buffer2(io, &format, url.constData(), nullptr, 0, 0) < 0)
        format = nullptr;
    avio_closep(&io);
    return format;
}

int VLFormatInput::open(const QStringList &paths, AVDictionary **options, int64_t readableLength,
                        const std::shared_ptr<VLOpenedFile> &opened)
{
    return open(paths, options, readableLength,
                opened && paths.size() == 1 ? QList<std::shared_ptr<VLOpenedFile>>{opened}
                                            : QList<std::shared_ptr<VLOpenedFile>>());
}

int VLFormatInput::open(const QStringList &paths, AVDictionary **options, int64_t readableLength,
                        const QList<std::shared_ptr<VLOpenedFile>> &opened)
{
    close();
    m_refusedFormat.clear();
    if (paths.isEmpty() || (!opened.isEmpty() && opened.size() != paths.size()))
        return AVERROR(EINVAL);
    m_readableLength = readableLength;
    m_opened = opened;
    // "file:" keeps FFmpeg from reading a path with a colon as a protocol.
    const QByteArray url = QStringLiteral("file:").append(paths.first()).toUtf8();

    m_context = avformat_alloc_context();
    if (!m_context)
        return AVERROR(ENOMEM);
    m_context->interrupt_callback = {&interruptReading, nullptr};

    const bool cut = paths.size() == 1 && readableLength >= 0;
    if (paths.size() > 1 || cut || !m_opened.isEmpty()) {
        int error = 0;
        std::unique_ptr<JoinedFiles> joined = joinFiles(paths, readableLength, m_opened, &error);
        if (!joined) {
            avformat_free_context(m_context);
            m_context = nullptr;
            return error;
        }
        m_context->pb = joined->io;
        m_joined = std::move(joined);
    }

    // Without every program map, a stream whose first packets come late (the
    // sound of a recording that starts after its picture) is found without
    // its parameters and cannot be converted.
    AVDictionary *ownOptions = nullptr;
    AVDictionary **used = options ? options : &ownOptions;
    av_dict_set(used, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    // Demuxers that open further files pass both lists on to them.
    av_dict_set(used, "format_whitelist", AllowedFormats, 0);
    av_dict_set(used, "protocol_whitelist", "file", 0);
    // On failure avformat_open_input frees the context it was given.
    int result = avformat_open_input(&m_context, url.constData(), nullptr, used);
    av_dict_free(&ownOptions);
    if (result < 0) {
        m_context = nullptr;
        m_joined.reset();
        // FFmpeg tells a format off its list only as an invalid argument.
        if (result == AVERROR(EINVAL)) {
            if (const AVInputFormat *format = probeFormat(paths, m_opened); format && !isAllowedFormat(format)) {
                m_refusedFormat = QString::fromUtf8(format->name);
                result = AVERROR_DEMUXER_NOT_FOUND;
            }
        }
    }
    return result;
}

void VLFormatInput::leaveOutCostlyPictures()
{
    const vl::mp4::CostBudget *budget = vl::mp4::CostScope::current();
    if (!budget)
        return;
    const int64_t held = std::max<int64_t>(budget->heldBytes(), 0);
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        AVStream *stream = m_context->streams[i];
        const AVPacket &picture = stream->attached_pic;
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || !picture.data || picture.size <= 0
            || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || stream->codecpar->width > 0)
            continue;
        QString problem;
        const std::optional<VLPictureDecoder::Header> header = VLPictureDecoder::inspect(
            QByteArrayView(reinterpret_cast<const char *>(picture.data), picture.size), &problem);
        int64_t cost = 0;
        if (header) {
            cost = int64_t(header->size.width()) * header->size.height() * kDecodedBytesPerPixel;
            if (cost <= budget->limit() - held)
                continue;
            problem = QStringLiteral("its %1 x %2 pixels would take more than %3")
                          .arg(header->size.width())
                          .arg(header->size.height())
                          .arg(budget->memoryLimitText());
        }
        // FFmpeg would decode it to learn its size and pixel format: told
        // them, it leaves it alone. The picture's bytes stay as they are.
        VLMEDIA_LOG_WARN("A picture of %@ is not decoded: %@", m_opened.isEmpty() || !m_opened.first() ? QString() : m_opened.first()->path(), problem);
        AVCodecParameters *parameters = stream->codecpar;
        parameters->width = header ? header->size.width() : 1;
        parameters->height = header ? header->size.height() : 1;
        parameters->format = parameters->codec_id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_RGBA;
    }
}

static_assert(VLFormatInput::MaximumStreams <= vl::mp4::CostBudget::mostAllowedStreams,
              "every stream FFmpeg may open earns its allowance");

void VLFormatInput::allowWhatStreamsDeclare(const AVFormatContext *context)
{
    vl::mp4::CostBudget *budget = vl::mp4::CostScope::current();
    if (!budget || !context)
        return;
    int64_t streams = 0;
    int64_t largest = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        ++streams;
        const AVCodecParameters *parameters = stream->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && parameters->width > 0 && parameters->height > 0)
            largest = std::max(largest, int64_t(parameters->width) * parameters->height);
    }
    budget->allowDeclared(streams, largest);
}

int VLFormatInput::findStreamInfo()
{
    if (!m_context)
        return AVERROR(EINVAL);
    allowWhatStreamsDeclare(m_context);
    leaveOutCostlyPictures();
    const int result = avformat_find_stream_info(m_context, nullptr);
    if (result < 0)
        close();
    return result;
}

bool VLFormatInput::takesProbedParameters(const QList<const AVCodecParameters *> &probed) const
{
    // The demuxers checked to time their packets alike both ways; streams
    // that appear while reading (AVFMTCTX_NOHEADER) need a real probe.
    if (!m_context || !m_context->iformat || std::strcmp(m_context->iformat->name, "matroska,webm") != 0
        || (m_context->ctx_flags & AVFMTCTX_NOHEADER) || probed.size() != qsizetype(m_context->nb_streams))
        return false;
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        const AVCodecParameters *header = m_context->streams[i]->codecpar;
        const AVCodecParameters *known = probed.at(i);
        if (!known || known->codec_type != header->codec_type || known->codec_id != header->codec_id
            || known->extradata_size != header->extradata_size
            || (header->extradata_size > 0
                && std::memcmp(known->extradata, header->extradata, size_t(header->extradata_size)) != 0))
            return false;
        switch (header->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // Other video codecs time their first packets otherwise after a
            // probe that decoded them (MPEG-2 and MPEG-4 part 2 do).
            if ((header->codec_id != AV_CODEC_ID_H264 && header->codec_id != AV_CODEC_ID_HEVC)
                || (header->width && header->width != known->width)
                || (header->height && header->height != known->height))
                return false;
            break;
        case AVMEDIA_TYPE_AUDIO:
            if ((header->sample_rate && header->sample_rate != known->sample_rate)
                || (header->ch_layout.nb_channels && header->ch_layout.nb_channels != known->ch_layout.nb_channels))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

int VLFormatInput::findStreamInfo(const QList<const AVCodecParameters *> &probed, const QStringList &paths,
                                  AVDictionary *options)
{
    if (!m_context)
        return AVERROR(EINVAL);
    if (takesProbedParameters(probed)) {
        allowWhatStreamsDeclare(m_context);
        for (unsigned i = 0; i < m_context->nb_streams; ++i) {
            if (avcodec_parameters_copy(m_context->streams[i]->codecpar, probed.at(i)) < 0)
                return findStreamInfo();
        }
        // With every parameter known and no first timestamps to wait for,
        // the probe ends before reading a packet.
        const int maxTimestampProbe = m_context->max_ts_probe;
        m_context->max_ts_probe = 0;
        const int64_t position = avio_tell(m_context->pb);
        const int result = avformat_find_stream_info(m_context, nullptr);
        if (result >= 0 && avio_tell(m_context->pb) == position) {
            m_context->max_ts_probe = maxTimestampProbe;
            return result;
        }
        // Packets read while probing without decoding would be timed
        // otherwise: start again with a full probe.
        AVDictionary *again = nullptr;
        av_dict_copy(&again, options, 0);
        const int reopened = open(paths, &again, m_readableLength, m_opened);
        av_dict_free(&again);
        if (reopened < 0)
            return reopened;
    }
    return findStreamInfo();
}

void VLFormatInput::close()
{
    if (m_context)
        avformat_close_input(&m_context);
    m_joined.reset();
}
