/*
 * Turns the raw bytes of a subtitle file into text and works out its language. The charset name is
 * settled in stages, a byte-order mark first, then the pattern of zero bytes, then uchardet, and
 * the strict decoding that follows either bears the guess out or drops it. One table ties charset
 * names to platform numbers and serves lookups in both directions. The language is found
 * separately, from the file name or from decoded text. Nothing is kept between calls.
 */
#include "VLSubtitleTextDetector.h"

#include "VLLanguageCodes.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <cld2/public/compact_lang_det.h>
#include <uchardet.h>
#include <unicode/ucnv.h>

#include <memory>

namespace {

struct EncodingEntry {
    // In upper case, since encodingForCharset() upper-cases its argument and then compares
    // exactly.
    const char *charset;
    // Two names may share a number. charsetForEncoding() takes the first row that has it, so the
    // order of such rows matters: 1 gives ASCII rather than US-ASCII, and 0x8000020B gives
    // ISO-8859-11 rather than TIS-620.
    uint64_t encoding;
};

// Numbers of the platform's string encodings: the built-in ones, and those
// derived from the extended encodings (0x80000000 + the extended number).
const EncodingEntry kEncodings[] = {
    {"ASCII", 1},
    {"US-ASCII", 1},
    {"EUC-JP", 3},
    {"UTF-8", 4},
    {"ISO-8859-1", 5},
    {"SHIFT_JIS", 8},
    {"ISO-8859-2", 9},
    {"UTF-16", 10},
    {"WINDOWS-1251", 11},
    {"WINDOWS-1252", 12},
    {"WINDOWS-1253", 13},
    {"WINDOWS-1254", 14},
    {"WINDOWS-1250", 15},
    {"ISO-2022-JP", 21},
    {"MACINTOSH", 30},
    {"UTF-16BE", 0x90000100},
    {"UTF-16LE", 0x94000100},
    {"UTF-32", 0x8c000100},
    {"UTF-32BE", 0x98000100},
    {"UTF-32LE", 0x9c000100},
    {"MAC-CYRILLIC", 0x80000007},
    {"MAC-CENTRALEUROPE", 0x8000001D},
    {"ISO-8859-3", 0x80000203},
    {"ISO-8859-4", 0x80000204},
    {"ISO-8859-5", 0x80000205},
    {"ISO-8859-6", 0x80000206},
    {"ISO-8859-7", 0x80000207},
    {"ISO-8859-8", 0x80000208},
    {"ISO-8859-9", 0x80000209},
    {"ISO-8859-10", 0x8000020A},
    {"ISO-8859-11", 0x8000020B},
    {"TIS-620", 0x8000020B},
    {"ISO-8859-13", 0x8000020D},
    {"ISO-8859-15", 0x8000020F},
    {"IBM852", 0x80000412},
    {"IBM855", 0x80000413},
    {"IBM866", 0x8000041B},
    {"WINDOWS-874", 0x8000041D},
    {"UHC", 0x80000422},
    {"WINDOWS-1255", 0x80000505},
    {"WINDOWS-1256", 0x80000506},
    {"WINDOWS-1257", 0x80000507},
    {"WINDOWS-1258", 0x80000508},
    {"GB18030", 0x80000632},
    {"EUC-CN", 0x80000930},
    {"EUC-TW", 0x80000931},
    {"EUC-KR", 0x80000940},
    {"KOI8-R", 0x80000A02},
    {"BIG5", 0x80000A03},
    {"VISCII", 0x80000A07},
    {"KOI8-U", 0x80000A08},
};

// Lets a unique_ptr free the detector on each early return of detect().
struct UchardetDeleter {
    void operator()(uchardet *detector) const { uchardet_delete(detector); }
};

QString byteOrderMarkCharset(const QByteArray &bytes)
{
    // Plain char may be signed, and a negative value would not equal 0xFF.
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.constData());
    const qsizetype n = bytes.size();
    // The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE, so the longer one has to
    // be tested first.
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        return QStringLiteral("UTF-32LE");
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        return QStringLiteral("UTF-32BE");
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return QStringLiteral("UTF-16LE");
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return QStringLiteral("UTF-16BE");
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return QStringLiteral("UTF-8");
    return {};
}

// uchardet does not recognise UTF-16 without a byte-order mark; text in it
// has a zero in nearly every other byte.
QString unmarkedUtf16Charset(const QByteArray &bytes)
{
    // At most the first 8192 bytes are examined, and fewer than 8 pairs give no answer.
    const qsizetype pairs = std::min<qsizetype>(bytes.size() / 2, 4096);
    if (pairs < 8)
        return {};
    qsizetype evenZeros = 0;
    qsizetype oddZeros = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        evenZeros += bytes[2 * i] == 0;
        oddZeros += bytes[2 * i + 1] == 0;
    }
    // Latin letters have a zero high byte, which comes second in little-endian order: "A" is 41
    // 00. Of 100 pairs at least 90 must have a zero there and at most 9 a zero in the other place,
    // so data full of zeros matches neither order.
    if (oddZeros * 10 >= pairs * 9 && evenZeros * 10 < pairs)
        return QStringLiteral("UTF-16LE");
    if (evenZeros * 10 >= pairs * 9 && oddZeros * 10 < pairs)
        return QStringLiteral("UTF-16BE");
    return {};
}

} // namespace

std::optional<QString> VLSubtitleTextDetector::decode(const QByteArray &bytes, const QString &charset)
{
    // The Unicode forms named here go through Qt, other names through ICU. Plain "UTF-16" and
    // "UTF-32" are not among them and reach ICU too.
    std::optional<QStringConverter::Encoding> builtIn;
    if (charset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0)
        builtIn = QStringConverter::Utf8;
    else if (charset.compare(QLatin1String("UTF-16LE"), Qt::CaseInsensitive) == 0)
        builtIn = QStringConverter::Utf16LE;
    else if (charset.compare(QLatin1String("UTF-16BE"), Qt::CaseInsensitive) == 0)
        builtIn = QStringConverter::Utf16BE;
    else if (charset.compare(QLatin1String("UTF-32LE"), Qt::CaseInsensitive) == 0)
        builtIn = QStringConverter::Utf32LE;
    else if (charset.compare(QLatin1String("UTF-32BE"), Qt::CaseInsensitive) == 0)
        builtIn = QStringConverter::Utf32BE;
    if (builtIn) {
        // Stateless makes a sequence cut off at the end an error, where a stateful decoder would
        // wait for more bytes.
        QStringDecoder decoder(*builtIn, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(charset.toLatin1().constData(), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // By default ICU substitutes a replacement character for malformed bytes. Stopping turns them
    // into a failure status instead, which lets detect() reject a wrong guess.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // Two units for each byte and one for the terminator, so 10 bytes get 21 units. A result that
    // did not fit would set a failure status.
    QString text(bytes.size() * 2 + 1, Qt::Uninitialized);
    const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
                                         bytes.constData(), int32_t(bytes.size()), &status);
    // Closed before the status is checked, so that a failed conversion does not leak the
    // converter.
    ucnv_close(converter);
    if (U_FAILURE(status))
        return std::nullopt;
    text.truncate(length);
    return text;
}

bool VLSubtitleTextDetector::startsWithMpegPackHeader(const QByteArray &bytes)
{
    // The length is given because the pattern starts with zero bytes, where a C string would end.
    return bytes.startsWith(QByteArray::fromRawData("\x00\x00\x01\xBA", 4));
}

std::optional<VLSubtitleTextDetector::Detection> VLSubtitleTextDetector::detect(const QByteArray &bytes)
{
    if (startsWithMpegPackHeader(bytes))
        return std::nullopt;
    QString charset = byteOrderMarkCharset(bytes);
    // Stays 0 unless a UTF-16 or UTF-32 mark is found; the final charset name then supplies the
    // number. UTF-16LE text thus gets 10 with a mark and 0x94000100 without one.
    uint64_t encoding = 0;
    // With a byte-order mark the encoding is the plain UTF-16 or UTF-32 one.
    if (charset.startsWith(QLatin1String("UTF-16")))
        encoding = encodingForCharset(QStringLiteral("UTF-16"));
    else if (charset.startsWith(QLatin1String("UTF-32")))
        encoding = encodingForCharset(QStringLiteral("UTF-32"));
    if (charset.isEmpty())
        charset = unmarkedUtf16Charset(bytes);
    if (charset.isEmpty()) {
        std::unique_ptr<uchardet, UchardetDeleter> detector(uchardet_new());
        if (!detector || uchardet_handle_data(detector.get(), bytes.constData(), size_t(bytes.size())) != 0)
            return std::nullopt;
        // Tells uchardet that the input is complete, which it needs before it is asked for its
        // verdict.
        uchardet_data_end(detector.get());
        charset = QString::fromLatin1(uchardet_get_charset(detector.get())).toUpper();
        // uchardet names pure 7-bit text ASCII; an empty file is text too.
        if (charset.isEmpty() && bytes.isEmpty())
            charset = QStringLiteral("UTF-8");
    }
    if (charset.isEmpty())
        return std::nullopt;
    std::optional<QString> text = decode(bytes, charset);
    if (!text)
        return std::nullopt;
    if (text->startsWith(QChar(0xFEFF)))
        text->remove(0, 1);
    // A charset missing from the table leaves 0 here, and the detection is still returned with its
    // text.
    if (encoding == 0)
        encoding = encodingForCharset(charset);
    return Detection{charset, encoding, *text};
}

bool VLSubtitleTextDetector::isWideUnicode(uint64_t encoding)
{
    // The cases repeat the numbers of the UTF-16 and UTF-32 rows in kEncodings, so the two have to
    // agree.
    switch (encoding) {
    case 10:
    case 0x90000100:
    case 0x94000100:
    case 0x8c000100:
    case 0x98000100:
    case 0x9c000100: return true;
    default: return false;
    }
}

QString VLSubtitleTextDetector::languageFromFileName(const QString &fileName)
{
    const QString base = QFileInfo(fileName).completeBaseName().toLower();
    QString piece;
    for (qsizetype i = base.size() - 1; i >= 0; --i) {
        const QChar c = base.at(i);
        // Hyphens are collected with the letters so that a longer tag fails the length test below:
        // "Film.pt-br.srt" gives "pt-br", five characters, and is not mistaken for "br".
        if (!c.isLetter() && c != QLatin1Char('-'))
            break;
        piece.prepend(c);
    }
    if (piece.size() != 2 && piece.size() != 3)
        return {};
    return VLLanguageCodes::convert(piece, VLLanguageCodes::ISO639_1);
}

QString VLSubtitleTextDetector::guessLanguage(const QString &text)
{
    const qsizetype length = text.size();
    // Of 1000 units this takes 250 up to 749. CLD2 expects UTF-8.
    const QByteArray sample = text.mid(length / 4, length / 2).toUtf8();
    bool reliable = false;
    // The true marks the sample as plain text rather than HTML. A language that CLD2 reports as
    // unreliable is still used.
    const CLD2::Language language =
        CLD2::DetectLanguage(sample.constData(), int(sample.size()), true, &reliable);
    if (language == CLD2::UNKNOWN_LANGUAGE)
        return QStringLiteral("en");
    QString code = QString::fromLatin1(CLD2::LanguageCode(language));
    if (code.isEmpty())
        return QStringLiteral("en");
    // Cuts script suffixes, as in "zh-Hant", which becomes "zh".
    if (code.size() >= 3)
        code.truncate(2);
    return code;
}

QString VLSubtitleTextDetector::charsetForEncoding(uint64_t encoding)
{
    for (const EncodingEntry &entry : kEncodings) {
        if (entry.encoding == encoding)
            return QString::fromLatin1(entry.charset);
    }
    return {};
}

uint64_t VLSubtitleTextDetector::encodingForCharset(const QString &charset)
{
    const QString upper = charset.toUpper();
    for (const EncodingEntry &entry : kEncodings) {
        if (upper == QLatin1String(entry.charset))
            return entry.encoding;
    }
    // No row of the table has the number 0, so it can stand for an unknown charset.
    return 0;
}
