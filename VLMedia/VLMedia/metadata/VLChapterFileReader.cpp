#include "VLChapterFileReader.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/platform/VLSideFileReader.h>
#include <VLMedia/platform/VLSmpteTime.h>
#include <VLMedia/platform/VLUntrustedXML.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>

#include <memory>
#include <optional>

namespace {

// Cocoa's file-reading codes, so the application shows the same kind of
// error whatever the file reader is.
constexpr int64_t kFileReadUnknownError = 256;
constexpr int64_t kFileReadNoPermissionError = 257;
constexpr int64_t kFileReadCorruptFileError = 259;
constexpr int64_t kFileReadNoSuchFileError = 260;

VLError fileError(const QString &path, int64_t code, const QString &description)
{
    return VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), code,
                                    {{QString::fromLatin1(VLLocalizedDescriptionKey), description},
                                     {QString::fromLatin1(VLFilePathErrorKey), path}});
}

// Chapter files of thousands of chapters take a few hundred kilobytes.
constexpr int64_t kChapterFileMaximumSize = 16 << 20;

bool readFile(const QString &path, QByteArray *data, VLError *error)
{
    QString problem;
    std::optional<QByteArray> bytes = VLSideFileReader::read(path, kChapterFileMaximumSize, &problem);
    if (bytes) {
        *data = std::move(*bytes);
        return true;
    }
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!info.exists()) {
        vlSetError(error, fileError(path, kFileReadNoSuchFileError,
                                    vlFormat(QStringLiteral("The file “%@” couldn’t be opened because there is no such file."), name)));
    } else if (info.isFile() && !info.isReadable()) {
        vlSetError(error, fileError(path, kFileReadNoPermissionError,
                                    vlFormat(QStringLiteral("The file “%@” couldn’t be opened because you don’t have permission to view it."), name)));
    } else {
        vlSetError(error, fileError(path, kFileReadUnknownError,
                                    vlFormat(QStringLiteral("The file “%@” couldn’t be opened: %@."), name, problem)));
    }
    return false;
}

// Decodes with ICU's converter of that name; false when ICU does not know it
// or the bytes are not in it.
bool decodeWithICU(const QByteArray &data, const char *charset, QString *text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter *)> converter(ucnv_open(charset, &status), ucnv_close);
    if (U_FAILURE(status) || !converter)
        return false;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return false;
    // Every byte gives at most two UTF-16 units.
    QString result(data.size() * 2 + 1, Qt::Uninitialized);
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(result.data()),
                                         int32_t(result.size()), data.constData(), int32_t(data.size()), &status);
    if (U_FAILURE(status))
        return false;
    result.truncate(length);
    *text = result;
    return true;
}

// The text of a file in an unknown encoding: a byte-order mark decides first,
// then uchardet's guess; UTF-8 and Latin-1 are the last resorts.
QString decodeText(const QByteArray &data)
{
    if (auto encoding = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*encoding, QStringConverter::Flag::ConvertInitialBom);
        QString text = decoder.decode(data);
        if (!decoder.hasError()) {
            // The chapter pattern is chosen by the first characters.
            if (text.startsWith(QChar(0xFEFF)))
                text.remove(0, 1);
            return text;
        }
    }

    QByteArray charset;
    if (uchardet_t detector = uchardet_new()) {
        if (uchardet_handle_data(detector, data.constData(), size_t(data.size())) == 0) {
            uchardet_data_end(detector);
            charset = uchardet_get_charset(detector);
        }
        uchardet_delete(detector);
    }
    QString text;
    if (!charset.isEmpty() && decodeWithICU(data, charset.constData(), &text))
        return text;
    QStringDecoder utf8(QStringConverter::Utf8);
    text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(data);
}

// Chapter files nest a few levels; a file nested deeper is refused before
// it costs anything.
constexpr int kChapterFileMaximumDepth = 64;

// A chapter as an XML chapter file gives it: title and time text, and the
// line of its element.
struct XMLChapterEntry {
    QString title;
    QString time;
    int line = 0;
};

// Walks an XML chapter file with a streaming reader, keeping the path of
// element names from the root (names as written, prefixes included). Each
// token goes to `visit` with the reader and the path; nothing is kept but
// what the visitor keeps. False, with the error the application shows, when
// the file cannot be read, is no well-formed XML or nests too deep.
template <typename Visitor>
bool walkChapterXML(const QString &path, VLError *error, Visitor visit)
{
    QByteArray data;
    if (!readFile(path, &data, error))
        return false;
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);
    QStringList elements;
    QString problem;
    while (!reader.atEnd() && problem.isEmpty()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD && VLUntrustedXML::declaresEntities(reader)) {
            problem = VLUntrustedXML::entitiesRefusal();
            break;
        }
        if (token == QXmlStreamReader::StartElement) {
            elements.append(reader.qualifiedName().toString());
            if (elements.size() > kChapterFileMaximumDepth) {
                problem = QStringLiteral("elements nested deeper than %1 levels").arg(kChapterFileMaximumDepth);
                break;
            }
        }
        visit(reader, token, elements);
        if (token == QXmlStreamReader::EndElement && !elements.isEmpty())
            elements.removeLast();
    }
    if (problem.isEmpty() && reader.hasError())
        problem = reader.errorString();
    if (!problem.isEmpty()) {
        vlSetError(error, fileError(path, kFileReadCorruptFileError,
                                    vlFormat(QStringLiteral("The file “%@” couldn’t be opened because it isn’t in the correct format. (%@ at line %d, column %d)"),
                                             QFileInfo(path).fileName(), problem, int(reader.lineNumber()),
                                             int(reader.columnNumber()))));
        return false;
    }
    return true;
}

// Whether the path is exactly these names, from the root.
bool chapterPathIs(const QStringList &elements, std::initializer_list<const char16_t *> names)
{
    if (elements.size() != qsizetype(names.size()))
        return false;
    qsizetype i = 0;
    for (const char16_t *name : names) {
        if (elements[i++] != QStringView(name))
            return false;
    }
    return true;
}

// A text node of the document: CDATA, or text that is not white space only.
bool isChapterText(const QXmlStreamReader &reader)
{
    return reader.isCDATA() || !reader.isWhitespace();
}

// The 1-based line at offsets of a text, asked in increasing order; "\r\n",
// "\r" and "\n" each end a line.
class ChapterFileLineCounter {
public:
    explicit ChapterFileLineCounter(const QString &text) : m_text(text) {}

    int lineAt(qsizetype offset)
    {
        for (; m_position < offset && m_position < m_text.size(); ++m_position) {
            const QChar c = m_text[m_position];
            if (c == u'\n' || (c == u'\r' && (m_position + 1 >= m_text.size() || m_text[m_position + 1] != u'\n')))
                ++m_line;
        }
        return m_line;
    }

private:
    const QString &m_text;
    qsizetype m_position = 0;
    int m_line = 1;
};

// Adds one chapter read from a file; false (and a warning naming the file
// and line) when its time does not parse or lies before the movie, so that
// neither reaches the list.
bool addReadChapter(VLChapterTrack &into, const QString &title, const QString &timeText, const QString &path, int line)
{
    const VLTime time = CMTimeFromSmpteString(timeText);
    if (!time.isNumeric()) {
        VLMEDIA_LOG_WARN("Skipping chapter \"%@\" at line %d of %@: unreadable time \"%@\"", title, line,
                         QFileInfo(path).fileName(), timeText);
        return false;
    }
    if (VLTime::compare(time, VLTime::zero()) < 0) {
        VLMEDIA_LOG_WARN("Skipping chapter \"%@\" at line %d of %@: its time \"%@\" lies before the movie", title, line,
                         QFileInfo(path).fileName(), timeText);
        return false;
    }
    into.addChapterWithTimestamp(title, time);
    return true;
}

} // namespace

bool VLChapterFileReader::readChapterInfo(const QString &path, VLChapterTrack &into, VLError *error)
{
    QList<XMLChapterEntry> entries;
    const auto visit = [&](const QXmlStreamReader &reader, QXmlStreamReader::TokenType token, const QStringList &elements) {
        if (token != QXmlStreamReader::StartElement || !chapterPathIs(elements, {u"chapterInfo", u"chapters", u"chapter"}))
            return;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (!attributes.hasAttribute(QStringLiteral("time")))
            return;
        XMLChapterEntry entry;
        if (attributes.hasAttribute(QStringLiteral("name"))) {
            entry.title = attributes.value(QStringLiteral("name")).toString();
            if (entry.title.isNull())
                entry.title = QStringLiteral("");
        }
        entry.time = attributes.value(QStringLiteral("time")).toString();
        entry.line = int(reader.lineNumber());
        entries.append(entry);
    };
    // Only a file read whole adds chapters.
    if (!walkChapterXML(path, error, visit))
        return false;
    bool added = false;
    for (const XMLChapterEntry &entry : std::as_const(entries))
        added |= addReadChapter(into, entry.title, entry.time, path, entry.line);
    return added;
}

bool VLChapterFileReader::readMatroska(const QString &path, VLChapterTrack &into, VLError *error)
{
    QList<XMLChapterEntry> entries;
    // The atom being read: its start times and the texts of the display
    // being read; the title is the first text of the first display that has one.
    struct Atom {
        int line = 0;
        QStringList times;
        QStringList displayTexts;
        std::optional<QString> title;
    };
    std::optional<Atom> atom;
    const auto visit = [&](const QXmlStreamReader &reader, QXmlStreamReader::TokenType token, const QStringList &elements) {
        const bool atAtom = chapterPathIs(elements, {u"Chapters", u"EditionEntry", u"ChapterAtom"});
        switch (token) {
        case QXmlStreamReader::StartElement:
            if (atAtom)
                atom = Atom{int(reader.lineNumber()), {}, {}, std::nullopt};
            return;
        case QXmlStreamReader::Characters:
            if (!atom || !isChapterText(reader))
                return;
            if (chapterPathIs(elements, {u"Chapters", u"EditionEntry", u"ChapterAtom", u"ChapterTimeStart"}))
                atom->times.append(reader.text().toString());
            else if (chapterPathIs(elements, {u"Chapters", u"EditionEntry", u"ChapterAtom", u"ChapterDisplay", u"ChapterString"}))
                atom->displayTexts.append(reader.text().toString());
            return;
        case QXmlStreamReader::EndElement:
            if (atom && chapterPathIs(elements, {u"Chapters", u"EditionEntry", u"ChapterAtom", u"ChapterDisplay"})) {
                if (!atom->title && !atom->displayTexts.isEmpty())
                    atom->title = atom->displayTexts.first();
                atom->displayTexts.clear();
            } else if (atom && atAtom) {
                // Two start times leave the chapter's place open.
                if (atom->times.size() == 1)
                    entries.append({atom->title.value_or(QString()), atom->times.first(), atom->line});
                atom.reset();
            }
            return;
        default: return;
        }
    };
    if (!walkChapterXML(path, error, visit))
        return false;
    bool added = false;
    for (const XMLChapterEntry &entry : std::as_const(entries))
        added |= addReadChapter(into, entry.title, entry.time, path, entry.line);
    return added;
}

bool VLChapterFileReader::readText(const QString &path, VLChapterTrack &into, VLError *error)
{
    QByteArray data;
    if (!readFile(path, &data, error))
        return false;
    const QString text = decodeText(data);

    // "(*ANYCRLF)" makes a carriage return end a line as well, so the time
    // and title of files written with CRLF carry no trailing "\r".
    const QRegularExpression ogm(
        QStringLiteral("(*ANYCRLF)^CHAPTER[0-9]+=(.+)$[\\r\\n]+^CHAPTER[0-9]+NAME=(.*)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const QRegularExpression timedLine(
        QStringLiteral("(*ANYCRLF)^([0-9]{2}.[0-9]{2}.[0-9]{2}.[0-9]{3})(.*)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const QRegularExpression &pattern = text.startsWith(QLatin1String("CHAPTER")) ? ogm : timedLine;

    bool added = false;
    ChapterFileLineCounter lines(text);
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString title = match.captured(2);
        // An empty name is still a name.
        if (title.isNull())
            title = QStringLiteral("");
        added |= addReadChapter(into, title, match.captured(1), path, lines.lineAt(match.capturedStart(1)));
    }
    return added;
}
