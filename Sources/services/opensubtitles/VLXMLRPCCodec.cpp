/*
 * Converts between QVariants and XML-RPC text. An Encoder or a Decoder serves one document: it
 * owns the stream, and its error member carries the reason out when a method reports failure. Both
 * recurse through value(), counting the depth on the way down. When a decoding method succeeds,
 * the reader stands on the end element of what it was called for, and its caller's loop relies on
 * that. The two static functions at the end create the worker, run it and pass on its result or
 * its error.
 */
#include "services/opensubtitles/VLXMLRPCCodec.h"

#include "services/json/VLNumberRange.h"

#include <VLMedia/platform/VLUntrustedXML.h>

#include <QDateTime>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <limits>

namespace {

// A fault's code: an integer, or a double within range; 0 otherwise.
qint64 faultCodeOf(const QVariant &code)
{
    // Converting a double outside the integer range is undefined in C++, so a code such as 1e300
    // goes through the range check and becomes 0.
    if (code.typeId() == QMetaType::Double)
        return VLNumberRange::integer<qint64>(code.toDouble()).value_or(0);
    bool ok = false;
    // A code sent as text is parsed too: "401" gives 401. Other text, or a missing faultCode,
    // leaves ok false and gives 0.
    const qint64 value = code.toLongLong(&ok);
    return ok ? value : 0;
}

// Used for the codec's own failures. A fault sent by the server builds its VLError directly,
// because its code is the server's.
VLError codecError(int code, const QString &description)
{
    return VLError(QString::fromLatin1(VLXMLRPCCodec::ErrorDomain), code,
                   {{QString::fromLatin1(VLLocalizedDescriptionKey), description}});
}

// ---- Encoding

class Encoder {
public:
    // The writer appends to the caller's array, which must outlive the Encoder.
    explicit Encoder(QByteArray *out) : m_writer(out) {}

    // After false the output is a fragment with open elements, and the caller must drop it.
    bool methodCall(const QString &methodName, const QVariantList &parameters)
    {
        m_writer.writeStartDocument();
        m_writer.writeStartElement(QStringLiteral("methodCall"));
        m_writer.writeTextElement(QStringLiteral("methodName"), methodName);
        m_writer.writeStartElement(QStringLiteral("params"));
        // An empty list still writes the params element. Each parameter starts again at depth 0.
        for (const QVariant &parameter : parameters) {
            m_writer.writeStartElement(QStringLiteral("param"));
            if (!value(parameter, 0))
                return false;
            // Closes param; value() has already closed its own element.
            m_writer.writeEndElement();
        }
        m_writer.writeEndElement();
        m_writer.writeEndElement();
        m_writer.writeEndDocument();
        return true;
    }

    // Set before value() or methodCall() returns false.
    VLError error;

private:
    void integer(qint64 number)
    {
        // The test includes both limits: 2147483647 is still an int, while 3000000000 becomes a
        // double. The digits come from the integer itself, so no precision is lost in writing
        // them.
        if (number >= std::numeric_limits<qint32>::min() && number <= std::numeric_limits<qint32>::max())
            m_writer.writeTextElement(QStringLiteral("int"), QString::number(number));
        else
            m_writer.writeTextElement(QStringLiteral("double"), QString::number(number));
    }

    // Writes one value element with its type element inside, and calls itself for the members of
    // maps and lists. The parameter hides the method's name, hence this->value in the recursion.
    bool value(const QVariant &value, int depth)
    {
        // Depths 0 to 32 pass and 33 is refused, which bounds the recursion. The Decoder applies
        // the same limit.
        if (depth > VLXMLRPCCodec::MaximumDepth) {
            error = codecError(VLXMLRPCCodec::UnsupportedValue, QStringLiteral("The value is nested too deeply"));
            return false;
        }
        m_writer.writeStartElement(QStringLiteral("value"));
        switch (value.typeId()) {
        // A default-constructed QVariant has the unknown type, so it is written as nil and not
        // refused.
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            m_writer.writeEmptyElement(QStringLiteral("nil"));
            break;
        case QMetaType::QString:
            m_writer.writeTextElement(QStringLiteral("string"), value.toString());
            break;
        case QMetaType::Bool:
            m_writer.writeTextElement(QStringLiteral("boolean"), value.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
            break;
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            // All the types listed above fit into qint64, the unsigned ones included.
            integer(value.toLongLong());
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const quint64 number = value.toULongLong();
            // Casting such a number to qint64 would change its sign: 18446744073709551615 would
            // become -1. Its decimal digits are written instead.
            if (number > quint64(std::numeric_limits<qint64>::max()))
                m_writer.writeTextElement(QStringLiteral("double"), QString::number(number));
            else
                integer(qint64(number));
            break;
        }
        case QMetaType::Float:
        case QMetaType::Double: {
            const double number = value.toDouble();
            // This refuses NaN as well as the infinities. Finite numbers get the shortest digits
            // that read back as the same double: 1e-7 is written as 0.0000001.
            if (!std::isfinite(number)) {
                error = codecError(VLXMLRPCCodec::UnsupportedValue, QStringLiteral("XML-RPC has no infinite numbers"));
                return false;
            }
            // Plain decimal notation: the format has no exponents.
            m_writer.writeTextElement(QStringLiteral("double"),
                                      QString::number(number, 'f', QLocale::FloatingPointShortest));
            break;
        }
        case QMetaType::QByteArray:
            m_writer.writeTextElement(QStringLiteral("base64"), QString::fromLatin1(value.toByteArray().toBase64()));
            break;
        // The text holds neither milliseconds nor a time zone, so the reader sees the clock time
        // just as the QDateTime shows it.
        case QMetaType::QDateTime:
            m_writer.writeTextElement(QStringLiteral("dateTime.iso8601"),
                                      value.toDateTime().toString(QStringLiteral("yyyyMMdd'T'HH:mm:ss")));
            break;
        case QMetaType::QVariantMap: {
            const QVariantMap members = value.toMap();
            m_writer.writeStartElement(QStringLiteral("struct"));
            // A QVariantMap iterates in key order, so members go out sorted by name, not in the
            // order of insertion.
            for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
                m_writer.writeStartElement(QStringLiteral("member"));
                m_writer.writeTextElement(QStringLiteral("name"), it.key());
                // The inner call has already set the error, so failure is simply passed up.
                if (!this->value(it.value(), depth + 1))
                    return false;
                m_writer.writeEndElement();
            }
            m_writer.writeEndElement();
            break;
        }
        case QMetaType::QVariantList:
        // toList() turns a QStringList into a list of string variants, so both types share this
        // loop.
        case QMetaType::QStringList: {
            m_writer.writeStartElement(QStringLiteral("array"));
            m_writer.writeStartElement(QStringLiteral("data"));
            for (const QVariant &element : value.toList()) {
                if (!this->value(element, depth + 1))
                    return false;
            }
            m_writer.writeEndElement();
            m_writer.writeEndElement();
            break;
        }
        // Types not listed above are refused rather than converted to text. That includes a
        // QVariantHash, although it resembles a struct.
        default:
            error = codecError(VLXMLRPCCodec::UnsupportedValue,
                               QStringLiteral("XML-RPC cannot carry a value of type %1")
                                   .arg(QLatin1String(value.metaType().name())));
            return false;
        }
        m_writer.writeEndElement();
        return true;
    }

    QXmlStreamWriter m_writer;
};

// ---- Decoding

class Decoder {
public:
    // The body is kept beside the reader because methodResponse() examines the raw bytes before it
    // reads any XML.
    explicit Decoder(const QByteArray &body) : m_body(body), m_reader(body) {}

    // Gives the decoded value, or nullopt with the error set. A well-formed fault counts as
    // failure too.
    std::optional<QVariant> methodResponse()
    {
        // The reader below reads start elements only and never shows the
        // document type.
        if (const QString refusal = VLUntrustedXML::refusal(m_body); !refusal.isEmpty())
            return fail(QStringLiteral("The reply is refused: %1").arg(refusal));
        if (!expectStart(u"methodResponse"))
            return std::nullopt;
        // If the XML broke here, nextStart() has already stored that error, and fail() keeps it
        // over this vaguer one.
        if (!nextStart())
            return fail(QStringLiteral("The reply holds neither parameters nor a fault"));
        std::optional<QVariant> result;
        if (m_reader.name() == u"params") {
            // Steps down from params to param to value. Whatever follows the first value is
            // checked for well-formed XML but not decoded.
            if (!expectStart(u"param") || !expectStart(u"value"))
                return std::nullopt;
            result = value(0);
            if (!result)
                return std::nullopt;
        } else if (m_reader.name() == u"fault") {
            if (!expectStart(u"value"))
                return std::nullopt;
            const std::optional<QVariant> fault = value(0);
            if (!fault)
                return std::nullopt;
            // A fault that is no struct gives an empty map, and so code 0 and an empty text.
            const QVariantMap members = fault->toMap();
            error = VLError(QString::fromLatin1(VLXMLRPCCodec::ErrorDomain),
                            faultCodeOf(members.value(QStringLiteral("faultCode"))),
                            {{QString::fromLatin1(VLLocalizedDescriptionKey),
                              members.value(QStringLiteral("faultString")).toString()}});
            return std::nullopt;
        } else {
            return fail(QStringLiteral("Unexpected element <%1> in the reply").arg(m_reader.name()));
        }
        // The rest must still be well-formed XML.
        while (!m_reader.atEnd())
            m_reader.readNext();
        // A reply cut off after its value ends up here, and the value already decoded is dropped.
        // atEnd() is also true after an error, so the loop above stops.
        if (m_reader.hasError())
            return fail(QStringLiteral("The reply is not XML: %1").arg(m_reader.errorString()));
        return result;
    }

    // Also serves as a flag: after nextStart() gives false, a null error means the element simply
    // ended.
    VLError error;

private:
    // Returns nullopt so that callers can write "return fail(...)" whatever their optional holds.
    std::nullopt_t fail(const QString &description, int code = VLXMLRPCCodec::MalformedReply)
    {
        // The first error wins. Outer methods call fail() again on the way out with less exact
        // words, such as a missing element where the XML was broken.
        if (error.isNull())
            error = codecError(code, description);
        return std::nullopt;
    }

    // The next start element inside the current one; false at its end.
    bool nextStart()
    {
        if (m_reader.readNextStartElement())
            return true;
        // The reader answers false both at the end of the element and on broken XML; storing the
        // error here lets callers tell the two apart.
        if (m_reader.hasError())
            fail(QStringLiteral("The reply is not XML: %1").arg(m_reader.errorString()));
        return false;
    }

    // On success the reader stands on the named start element, ready for the next step down.
    bool expectStart(QStringView name)
    {
        if (!nextStart()) {
            fail(QStringLiteral("The reply lacks <%1>").arg(name));
            return false;
        }
        if (m_reader.name() != name) {
            fail(QStringLiteral("Expected <%1> in the reply, found <%2>").arg(name, m_reader.name()));
            return false;
        }
        return true;
    }

    // The text of the current element, which must hold no elements.
    std::optional<QString> text()
    {
        // A child element counts as an error, so <int><b/></int> fails. On success the reader is
        // on the end element.
        const QString content = m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_reader.hasError()) {
            fail(QStringLiteral("The reply is not XML: %1").arg(m_reader.errorString()));
            return std::nullopt;
        }
        return content;
    }

    // At a <value> start element; ends at its end element.
    std::optional<QVariant> value(int depth)
    {
        // Nesting is set by the reply, so this check keeps it from exhausting the stack.
        if (depth > VLXMLRPCCodec::MaximumDepth)
            return fail(QStringLiteral("The reply is nested too deeply"));
        // Gathers the text directly inside the value, which may arrive in several pieces. Once a
        // type element is found this text is ignored, so line breaks around <int>5</int> do no
        // harm. An empty value gives an empty string.
        QString untyped;
        std::optional<QVariant> typed;
        while (!m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::Characters:
                untyped += m_reader.text();
                break;
            case QXmlStreamReader::StartElement:
                // The optional is tested, not the QVariant in it, so a nil already counts as the
                // value.
                if (typed)
                    return fail(QStringLiteral("A value holds two values"));
                // typedValue() consumes its own end element; the next end element this loop sees
                // is therefore the one of the value itself.
                typed = typedValue(depth);
                if (!typed)
                    return std::nullopt;
                break;
            case QXmlStreamReader::EndElement:
                // A value without a type element is a string.
                return typed ? *typed : QVariant(untyped);
            case QXmlStreamReader::Invalid:
                return fail(QStringLiteral("The reply is not XML: %1").arg(m_reader.errorString()));
            default:
                break;
            }
        }
        return fail(QStringLiteral("The reply ends inside a value"));
    }

    // At a type element inside a value; ends at its end element.
    std::optional<QVariant> typedValue(int depth)
    {
        // A copy is needed: name() is a view into the reader, and the type is still compared after
        // text() has read on.
        const QString type = m_reader.name().toString();
        // Structs and arrays must branch off before text(), which fails on child elements.
        if (type == u"struct")
            return structValue(depth);
        if (type == u"array")
            return arrayValue(depth);
        if (type == u"nil") {
            // Called to move to the end element; its content is dropped. The null QVariant
            // returned below is a success, unlike nullopt.
            if (!text())
                return std::nullopt;
            return QVariant();
        }
        const std::optional<QString> content = text();
        if (!content)
            return std::nullopt;
        // Strings leave before the trimming, so their outer white space is kept.
        if (type == u"string")
            return QVariant(*content);
        const QString trimmed = content->trimmed();
        // All three names accept the full qint64 range, so an int of 3000000000 is read, while
        // 9223372036854775808 fails.
        if (type == u"int" || type == u"i4" || type == u"i8") {
            bool ok = false;
            const qint64 number = trimmed.toLongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("\"%1\" is not an integer").arg(trimmed));
            return QVariant(number);
        }
        if (type == u"double") {
            bool ok = false;
            // The C locale makes the decimal point a dot whatever the user's settings. A large
            // integer that the Encoder wrote as a double would come back as a double, not as a
            // qint64.
            const double number = QLocale::c().toDouble(trimmed, &ok);
            if (!ok)
                return fail(QStringLiteral("\"%1\" is not a number").arg(trimmed));
            return QVariant(number);
        }
        if (type == u"boolean") {
            // Words such as "true" are refused.
            if (trimmed == u"1" || trimmed == u"0")
                return QVariant(trimmed == u"1");
            return fail(QStringLiteral("\"%1\" is not a boolean").arg(trimmed));
        }
        if (type == u"base64") {
            QByteArray encoded = trimmed.toLatin1();
            // The strict decoding below stops at characters outside the alphabet, so the line
            // breaks and blanks of wrapped base64 must go first.
            encoded.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
            const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(QStringLiteral("A base64 value does not decode"));
            return QVariant(*decoded);
        }
        if (type == u"dateTime.iso8601") {
            // Tries the compact date, then the one with dashes. Neither format reads a zone, so
            // the result is in local time.
            for (const QString &format : {QStringLiteral("yyyyMMdd'T'HH:mm:ss"), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")}) {
                const QDateTime date = QDateTime::fromString(trimmed, format);
                if (date.isValid())
                    return QVariant(date);
            }
            // Text with a trailing Z matches neither format and ends here, so callers must expect
            // a QString as well as a QDateTime.
            return QVariant(trimmed);
        }
        // The content was already read as text, so an unknown type with child elements fails
        // earlier, as a malformed reply.
        return fail(QStringLiteral("Unknown value type <%1>").arg(type), VLXMLRPCCodec::UnsupportedValue);
    }

    // Called on the struct's start element. An empty struct gives an empty map.
    std::optional<QVariant> structValue(int depth)
    {
        QVariantMap members;
        while (nextStart()) {
            if (m_reader.name() != u"member")
                return fail(QStringLiteral("Expected <member> in a struct, found <%1>").arg(m_reader.name()));
            // Fresh for each member, so a missing part cannot be filled from the member before.
            // Name and value may come in either order.
            std::optional<QString> name;
            std::optional<QVariant> member;
            while (nextStart()) {
                if (m_reader.name() == u"name") {
                    name = text();
                    if (!name)
                        return std::nullopt;
                } else if (m_reader.name() == u"value") {
                    member = value(depth + 1);
                    if (!member)
                        return std::nullopt;
                } else {
                    return fail(QStringLiteral("Unexpected <%1> in a struct member").arg(m_reader.name()));
                }
            }
            // The loop also ends on broken XML; without this check, a member cut short could still
            // be inserted.
            if (!error.isNull())
                return std::nullopt;
            // Tests whether a value was found, so a nil member passes.
            if (!name || !member)
                return fail(QStringLiteral("A struct member lacks its name or value"));
            // A repeated name replaces the earlier member.
            members.insert(*name, *member);
        }
        if (!error.isNull())
            return std::nullopt;
        return QVariant(members);
    }

    // The data element is required even for an empty array. Its end and the end of the array are
    // both consumed here, since value() would take a leftover end element for its own.
    std::optional<QVariant> arrayValue(int depth)
    {
        if (!expectStart(u"data"))
            return std::nullopt;
        QVariantList elements;
        while (nextStart()) {
            if (m_reader.name() != u"value")
                return fail(QStringLiteral("Expected <value> in an array, found <%1>").arg(m_reader.name()));
            const std::optional<QVariant> element = value(depth + 1);
            if (!element)
                return std::nullopt;
            elements.append(*element);
        }
        // Tells the end of data from broken XML, which would otherwise pass as a shorter list.
        if (!error.isNull())
            return std::nullopt;
        // Leave </array> behind too.
        if (nextStart())
            return fail(QStringLiteral("Unexpected <%1> in an array").arg(m_reader.name()));
        if (!error.isNull())
            return std::nullopt;
        return QVariant(elements);
    }

    const QByteArray m_body;
    QXmlStreamReader m_reader;
};

} // namespace

QByteArray VLXMLRPCCodec::encodeMethodCall(const QString &methodName, const QVariantList &parameters, VLError *error)
{
    QByteArray body;
    Encoder encoder(&body);
    if (!encoder.methodCall(methodName, parameters)) {
        // The half-written body is dropped in favour of an empty one.
        vlSetError(error, encoder.error);
        return {};
    }
    return body;
}

// A nil reply succeeds with a null QVariant inside the optional, so callers must test the optional
// and not the value.
std::optional<QVariant> VLXMLRPCCodec::decodeMethodResponse(const QByteArray &body, VLError *error)
{
    Decoder decoder(body);
    std::optional<QVariant> result = decoder.methodResponse();
    if (!result)
        vlSetError(error, decoder.error.isNull() ? codecError(MalformedReply, QStringLiteral("The reply cannot be read"))
                                                 : decoder.error);
    return result;
}
