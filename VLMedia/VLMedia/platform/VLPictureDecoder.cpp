#include "VLPictureDecoder.h"

#include "VLJPEGPictureCheck.h"
#include "VLPNGPictureCheck.h"
#include "VLSideFileReader.h"
#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/CostScope.h>

#include <QBuffer>
#include <QImageReader>

namespace {

QByteArray pictureFormatOf(QByteArrayView data)
{
    if (VLPNGPictureCheck::hasSignature(data))
        return "png";
    if (VLJPEGPictureCheck::hasSignature(data))
        return "jpeg";
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return "gif";
    if (data.startsWith("BM"))
        return "bmp";
    if (data.startsWith(QByteArrayView("II*\0", 4)) || data.startsWith(QByteArrayView("MM\0*", 4)))
        return "tiff";
    return {};
}

void refusePicture(QString *problem, const QString &why)
{
    if (problem)
        *problem = why;
}

// What a structure check found: the size, the bytes decoding takes, or why
// the picture is refused.
struct PictureStructure {
    QString problem;
    QSize size;
    int64_t decodedBytes = 0;
};

template <class Check>
PictureStructure structureOf(QByteArrayView data)
{
    const Check check(data);
    return {check.problem(), check.size(), check.decodedBytes()};
}

// A reader of exactly this format (no guessing from the content), held to
// the decoding bound.
void holdReaderToFormat(QImageReader &reader)
{
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(int(VLPictureDecoder::MaximumDecodedBytes >> 20));
}

} // namespace

std::optional<VLPictureDecoder::Header> VLPictureDecoder::inspect(QByteArrayView data, QString *problem)
{
    if (data.size() > MaximumDataSize) {
        refusePicture(problem, QStringLiteral("it is larger than %1 MiB").arg(MaximumDataSize >> 20));
        return std::nullopt;
    }
    Header header{pictureFormatOf(data), QSize()};
    int64_t decodedBytes = 0;
    if (header.format == "png" || header.format == "jpeg") {
        const PictureStructure structure =
            header.format == "png" ? structureOf<VLPNGPictureCheck>(data) : structureOf<VLJPEGPictureCheck>(data);
        if (!structure.problem.isEmpty()) {
            refusePicture(problem, structure.problem);
            return std::nullopt;
        }
        header.size = structure.size;
        decodedBytes = structure.decodedBytes;
    } else if (!header.format.isEmpty()) {
        if (!QImageReader::supportedImageFormats().contains(header.format)) {
            refusePicture(problem, QStringLiteral("%1 pictures cannot be read here").arg(QString::fromLatin1(header.format.toUpper())));
            return std::nullopt;
        }
        // These formats' headers are small and Qt reads them without decoding.
        QByteArray bytes = QByteArray::fromRawData(data.data(), data.size());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, header.format);
        holdReaderToFormat(reader);
        header.size = reader.size();
        // A GIF decodes to its logical screen, which Qt's header read does
        // not always give; only a side of the screen that is 0 takes its
        // first frame's extent, as the header read gives it.
        if (header.format == "gif" && data.size() >= 10) {
            const int screenWidth = uchar(data[6]) | uchar(data[7]) << 8;
            const int screenHeight = uchar(data[8]) | uchar(data[9]) << 8;
            if (screenWidth > 0)
                header.size.setWidth(screenWidth);
            if (screenHeight > 0)
                header.size.setHeight(screenHeight);
        }
        if (!header.size.isValid() || header.size.isEmpty()) {
            refusePicture(problem, QStringLiteral("its header is damaged"));
            return std::nullopt;
        }
        decodedBytes = int64_t(header.size.width()) * header.size.height() * 4;
    } else {
        refusePicture(problem, QStringLiteral("it is no picture in a known format"));
        return std::nullopt;
    }
    if (decodedBytes > MaximumDecodedBytes) {
        refusePicture(problem, QStringLiteral("its %1 x %2 pixels would take more than %3 MiB to decode")
                                   .arg(header.size.width())
                                   .arg(header.size.height())
                                   .arg(MaximumDecodedBytes >> 20));
        return std::nullopt;
    }
    return header;
}

QImage VLPictureDecoder::decode(const QByteArray &data, QString *problem)
{
    const std::optional<Header> header = inspect(data, problem);
    if (!header)
        return {};
    // Decoding is charged to the picture's own budget (see CostBudget), like
    // the reading of any file from outside. A JPEG that does not decode
    // within it is decoded again at a half, a quarter or an eighth of its
    // size, which its decoder makes without the whole picture.
    const int attempts = header->format == "jpeg" ? 4 : 1;
    QString why;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::shared_ptr<vl::mp4::CostBudget> budget = vl::mp4::CostBudget::forFile(data.size());
        const QSize size((header->size.width() + (1 << attempt) - 1) >> attempt,
                         (header->size.height() + (1 << attempt) - 1) >> attempt);
        QImage image;
        why.clear();
        vl::mp4::CostScope::run(budget, [&] {
            QByteArray input = data;
            if (header->format == "png") {
                input = VLPNGPictureCheck(data).drawableCopy(&why);
                if (input.isEmpty())
                    return;
            }
            QBuffer buffer(&input);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, header->format);
            holdReaderToFormat(reader);
            if (attempt > 0)
                reader.setScaledSize(size);
            image = reader.read();
            if (image.isNull() && why.isEmpty())
                why = QStringLiteral("it does not decode: %1").arg(reader.errorString());
        });
        if (budget->isSpent()) {
            why = budget->refusal();
            continue;
        }
        if (image.isNull())
            break;
        if (attempt > 0)
            VLMEDIA_LOG_INFO("A %d x %d picture is decoded at %d x %d: larger, it would cost more than its %lld bytes may",
                             header->size.width(), header->size.height(), size.width(), size.height(),
                             (long long)data.size());
        return image;
    }
    refusePicture(problem, why);
    return {};
}

QImage VLPictureDecoder::decodeFile(const QString &path, QString *problem)
{
    // Checked on the opened file: a name checked first could be a FIFO by
    // the time it is opened.
    const std::optional<QByteArray> data = VLSideFileReader::read(path, MaximumDataSize, problem);
    if (!data)
        return {};
    return decode(*data, problem);
}
