#include "VLXMLPropertyListReader.h"

#include "VLMedia/platform/VLUntrustedXML.h"
#include <VLMedia/mp4/CostBudget.h>

#include <QDateTime>
#include <QStringDecoder>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <limits>
#include <vector>

namespace {

// A NUL byte is no XML character, yet writers of the movie-info item leave
// one in a text now and then; it is read as this noncharacter, which no text
// holds, and the text ends there.
constexpr char16_t kXMLListNulStandIn = 0xFDD0;

// The encoding of a list in UTF-16 or UTF-32 (with a byte-order mark, or
// told by the NUL bytes around its first character); nullopt for UTF-8 and
// the 8-bit encodings, which are read as UTF-8.
std::optional<QStringConverter::Encoding> xmlListWideEncoding(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    const std::optional<QStringConverter::Encoding> found = QStringConverter::encodingForData(bytes, u'<');
    if (found && *found != QStringConverter::Utf8)
        return found;
    const uchar first = uchar(bytes[0]);
    const uchar second = uchar(bytes[1]);
    const bool fourZeros = bytes.size() >= 4 && bytes[2] == 0 && bytes[3] == 0;
    if (first == 0)
        return second == 0 ? QStringConverter::Utf32BE : QStringConverter::Utf16BE;
    if (second == 0)
        return fourZeros ? QStringConverter::Utf32LE : QStringConverter::Utf16LE;
    return std::nullopt;
}

// Where the root element starts: the declaration, the document type and
// comments before it are passed over unread, as property-list readers have
// always done, so that a damaged prolog costs nothing.
qsizetype xmlListRootStart(QStringView text)
{
    qsizetype at = 0;
    for (;;) {
        while (at < text.size() && (text[at].isSpace() || text[at] == QChar(0xFEFF)))
            ++at;
        QStringView end;
        if (text.mid(at).startsWith(u"<?"))
            end = u"?>";
        else if (text.mid(at).startsWith(u"<!--"))
            end = u"-->";
        else if (text.mid(at).startsWith(u"<!"))
            end = text.indexOf(u'[', at) >= 0 && text.indexOf(u'[', at) < text.indexOf(u'>', at) ? u"]>" : u">";
        else
            return at;
        const qsizetype found = text.indexOf(end, at + 2);
        if (found < 0)
            return at;
        at = found + end.size();
    }
}

QString xmlListText(QString text)
{
    const qsizetype nul = text.indexOf(QChar(kXMLListNulStandIn));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

// Integers are decimal, or hexadecimal after "0x"; what does not read is 0.
QVariant xmlListInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    if (trimmed.startsWith(QLatin1String("-"))) {
        const qint64 value = trimmed.toLongLong(&ok, 10);
        return QVariant::fromValue(ok ? value : qint64(0));
    }
    const bool hex = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const quint64 value = (hex ? trimmed.mid(2) : trimmed).toULongLong(&ok, hex ? 16 : 10);
    if (!ok)
        return QVariant::fromValue(qint64(0));
    if (value > quint64(std::numeric_limits<qint64>::max()))
        return QVariant::fromValue(value);
    return QVariant::fromValue(qint64(value));
}

class XMLListParser {
public:
    XMLListParser(int maximumDepth, int64_t maximumValues, int64_t maximumSize, vl::mp4::CostBudget *budget)
        : m_maximumDepth(maximumDepth), m_maximumValues(maximumValues), m_maximumSize(maximumSize), m_budget(budget)
    {
    }

    std::optional<QVariant> read(QByteArrayView bytes, QString *refusal)
    {
        // Read as UTF-8 whatever the declaration says, bytes that are no
        // UTF-8 as replacement characters: writers of the movie-info item
        // are not all careful, and a list read so before keeps reading.
        // UTF-16 and UTF-32 are decoded here too, so every list goes to the
        // XML reader from its root element on: the document type, and any
        // entity it declares, is never read.
        // The text is decoded, then copied for the reader, which buffers it
        // again: all of it is charged before it is decoded.
        if (m_budget && !m_budget->charge(vl::mp4::CostBudget::Item::XmlText, bytes.size())) {
            if (refusal)
                *refusal = m_budget->refusal();
            return std::nullopt;
        }
        QString text;
        if (const std::optional<QStringConverter::Encoding> wide = xmlListWideEncoding(bytes))
            text = QStringDecoder(*wide).decode(bytes);
        else
            text = QString::fromUtf8(bytes);
        text.replace(QChar(0), QChar(kXMLListNulStandIn));
        const qsizetype root = xmlListRootStart(text);
        // Skipped, entities would still be refused as undeclared where used:
        // the refusal says why.
        if (QStringView(text).first(root).contains(u"<!ENTITY")) {
            if (refusal)
                *refusal = VLUntrustedXML::entitiesRefusal();
            return std::nullopt;
        }
        m_reader.addData(QStringView(text).mid(root).toString());
        m_reader.setNamespaceProcessing(false);
        while (!m_failed && !m_done && !m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::StartElement:
                if (m_budget && !m_budget->charge(vl::mp4::CostBudget::Item::XmlNode)) {
                    fail(m_budget->refusal());
                    break;
                }
                startElement();
                break;
            case QXmlStreamReader::EndElement: endElement(); break;
            case QXmlStreamReader::DTD:
                if (VLUntrustedXML::declaresEntities(m_reader))
                    fail(VLUntrustedXML::entitiesRefusal());
                break;
            default: break;
            }
        }
        if (m_failed || !m_done) {
            if (refusal)
                *refusal = m_refusal;
            return std::nullopt;
        }
        return m_result;
    }

private:
    struct Frame {
        enum class Kind { PropertyList, Array, Dictionary } kind;
        QVariantList list;
        QVariantMap map;
        QString key;
        bool hasKey = false;
    };

    // Fails the list: with a reason for a list past the bounds, silently
    // for one that is no sound property list.
    bool fail(const QString &refusal = {})
    {
        m_failed = true;
        m_refusal = refusal;
        return false;
    }

    bool countValue(int64_t size = 0)
    {
        if (++m_values > m_maximumValues)
            return fail(QStringLiteral("it holds more than %1 values").arg(m_maximumValues));
        m_size += size;
        if (m_size > m_maximumSize)
            return fail(QStringLiteral("its texts and data expand to more than %1 bytes").arg(m_maximumSize));
        return true;
    }

    void startElement()
    {
        const QStringView name = m_reader.qualifiedName();
        if (name == u"plist") {
            if (!m_stack.empty()) {
                fail();
                return;
            }
            m_stack.push_back({Frame::Kind::PropertyList});
            return;
        }
        if (name == u"array" || name == u"dict") {
            if (++m_depth > m_maximumDepth) {
                fail(QStringLiteral("it is nested deeper than %1 levels").arg(m_maximumDepth));
                return;
            }
            if (countValue())
                m_stack.push_back({name == u"array" ? Frame::Kind::Array : Frame::Kind::Dictionary});
            return;
        }
        if (name == u"key" && !m_stack.empty() && m_stack.back().kind == Frame::Kind::Dictionary && !m_stack.back().hasKey) {
            const QString key = xmlListText(m_reader.readElementText());
            if (countValue(key.size())) {
                m_stack.back().key = key;
                m_stack.back().hasKey = true;
            }
            return;
        }
        if (name == u"string" || name == u"key") {
            add(xmlListText(m_reader.readElementText()));
        } else if (name == u"integer") {
            add(xmlListInteger(m_reader.readElementText()));
        } else if (name == u"real") {
            add(m_reader.readElementText().trimmed().toDouble());
        } else if (name == u"true" || name == u"false") {
            m_reader.skipCurrentElement();
            add(name == u"true");
        } else if (name == u"date") {
            const QDateTime date = QDateTime::fromString(m_reader.readElementText().trimmed(), Qt::ISODate);
            add(date.isValid() ? date.toUTC() : QDateTime());
        } else if (name == u"data") {
            add(QByteArray::fromBase64(m_reader.readElementText().toLatin1()));
        } else {
            fail();
        }
    }

    void endElement()
    {
        if (m_stack.empty())
            return;
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        switch (frame.kind) {
        case Frame::Kind::PropertyList: return;
        case Frame::Kind::Array:
            --m_depth;
            place(frame.list);
            return;
        case Frame::Kind::Dictionary:
            --m_depth;
            place(frame.map);
            return;
        }
    }

    void add(const QVariant &value)
    {
        int64_t size = 8;
        if (value.typeId() == QMetaType::QString)
            size = value.toString().size();
        else if (value.typeId() == QMetaType::QByteArray)
            size = value.toByteArray().size();
        if (countValue(size))
            place(value);
    }

    // Puts a finished value into the collection that holds it.
    void place(const QVariant &value)
    {
        if (m_stack.empty()) {
            m_result = value;
            m_done = true;
            return;
        }
        Frame &frame = m_stack.back();
        switch (frame.kind) {
        case Frame::Kind::PropertyList:
            // What follows the first value is not read.
            m_result = value;
            m_done = true;
            return;
        case Frame::Kind::Array: frame.list.append(value); return;
        case Frame::Kind::Dictionary:
            if (!frame.hasKey) {
                fail();
                return;
            }
            frame.map.insert(frame.key, value);
            frame.hasKey = false;
            return;
        }
    }

    const int m_maximumDepth;
    const int64_t m_maximumValues;
    const int64_t m_maximumSize;
    QXmlStreamReader m_reader;
    std::vector<Frame> m_stack;
    std::optional<QVariant> m_result;
    bool m_done = false;
    int m_depth = 0;
    int64_t m_values = 0;
    int64_t m_size = 0;
    bool m_failed = false;
    QString m_refusal;
    vl::mp4::CostBudget *m_budget = nullptr;
};

} // namespace

std::optional<QVariant> VLXMLPropertyListReader::read(QByteArrayView bytes, int maximumDepth, int64_t maximumValues,
                                                      int64_t maximumSize, QString *refusal, vl::mp4::CostBudget *budget)
{
    return XMLListParser(maximumDepth, maximumValues, maximumSize, budget).read(bytes, refusal);
}
