/*
 * Checks the XML-RPC codec in both directions. Calls it encodes are read back by a separate parser
 * from the test support or matched as raw text, and replies written out by hand are decoded and
 * compared with Qt values. Failures must come back as a null result or an empty body, with an
 * error in the codec's own domain. The tests share no state, so they can run in any order.
 */
#include "OpenSubtitlesTestSupport.h"
#include "PropertyListFixtures.h"

#include "services/opensubtitles/VLXMLRPCCodec.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>

namespace {

using vltest::xmlrpc::parseCall;

TEST(XMLRPCCodecTest, EncodesACallThatAnIndependentReaderReadsBack)
{
    // The hash value holds characters that XML must escape, so it survives the round trip only if
    // writer and reader agree on escaping.
    const QVariantMap keys{{QStringLiteral("sublanguageid"), QStringLiteral("ger")},
                           {QStringLiteral("moviehash"), QStringLiteral("<&>\"")},
                           {QStringLiteral("moviebytesize"), QVariant::fromValue(quint64(123456))}};
    // Four shapes travel in one call: a plain string, an array holding one struct, a boolean, and
    // an invalid QVariant that stands for null.
    const QVariantList parameters{QStringLiteral("TOKEN"), QVariantList{keys}, true, QVariant()};
    VLError error;
    const QByteArray body = VLXMLRPCCodec::encodeMethodCall(QStringLiteral("SearchSubtitles"), parameters, &error);
    ASSERT_TRUE(error.isNull());

    const auto call = parseCall(body);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, QStringLiteral("SearchSubtitles"));
    // This has to be an ASSERT, because the lines below index the list directly.
    ASSERT_EQ(call->parameters.size(), 4);
    EXPECT_EQ(call->parameters[0], QStringLiteral("TOKEN"));
    // value(0) yields an invalid variant for an empty array, so a wrong shape ends in failed
    // comparisons instead of an out-of-range access.
    const QVariantMap sent = call->parameters[1].toList().value(0).toMap();
    EXPECT_EQ(sent.value(QStringLiteral("sublanguageid")), QStringLiteral("ger"));
    EXPECT_EQ(sent.value(QStringLiteral("moviehash")), QStringLiteral("<&>\""));
    EXPECT_EQ(sent.value(QStringLiteral("moviebytesize")).toLongLong(), 123456);
    EXPECT_EQ(call->parameters[2], true);
    // The null parameter is looked up in the raw bytes, which pins the element used and not only
    // how the reader understood it.
    EXPECT_TRUE(body.contains("<nil/>"));
}

TEST(XMLRPCCodecTest, IntegersBeyondThirtyTwoBitsTravelAsExactDoubles)
{
    struct Case {
        QVariant value;
        QString sent;
    };
    // The cases sit on the edges of a signed 32-bit integer: 2147483647 is the last value sent as
    // int, 2147483648 and -2147483649 are the first ones past either end. The doubles must be
    // spelled out digit by digit, so 5000000000 may not turn into 5e+09.
    const Case cases[] = {
        {QVariant::fromValue(quint64(2147483647)), QStringLiteral("<int>2147483647</int>")},
        {QVariant::fromValue(quint64(2147483648)), QStringLiteral("<double>2147483648</double>")},
        {QVariant::fromValue(quint64(5000000000)), QStringLiteral("<double>5000000000</double>")},
        {QVariant::fromValue(qint64(-2147483649)), QStringLiteral("<double>-2147483649</double>")},
        {QVariant(0.5), QStringLiteral("<double>0.5</double>")},
    };
    for (const Case &c : cases) {
        const QString body = QString::fromUtf8(VLXMLRPCCodec::encodeMethodCall(QStringLiteral("M"), {c.value}));
        EXPECT_TRUE(body.contains(c.sent)) << body.toStdString();
    }
    // Infinity has no XML-RPC spelling. The encoder must give up the whole call and return an
    // empty body instead of sending a number the server can't read.
    VLError error;
    EXPECT_TRUE(VLXMLRPCCodec::encodeMethodCall(QStringLiteral("M"), {std::numeric_limits<double>::infinity()}, &error)
                    .isEmpty());
    EXPECT_EQ(error.domain(), QLatin1String(VLXMLRPCCodec::ErrorDomain));
}

TEST(XMLRPCCodecTest, DecodesEveryValueKind)
{
    // Several members are awkward on purpose: the untyped value has spaces at both ends that must
    // stay, the base64 text is broken by a newline, "list" has its value before its name, and the
    // empty array has a self-closing data element.
    const QByteArray body = R"(<?xml version="1.0"?>
<methodResponse><params><param><value><struct>
  <member><name>untyped</name><value> plain text </value></member>
  <member><name>int</name><value><int>-12</int></value></member>
  <member><name>i4</name><value><i4>7</i4></value></member>
  <member><name>double</name><value><double>0.25</double></value></member>
  <member><name>yes</name><value><boolean>1</boolean></value></member>
  <member><name>bytes</name><value><base64>aGVs
bG8=</base64></value></member>
  <member><name>when</name><value><dateTime.iso8601>20240102T03:04:05</dateTime.iso8601></value></member>
  <member><name>nothing</name><value><nil/></value></member>
  <member><value><array><data><value><string>a</string></value><value><int>2</int></value></data></array></value><name>list</name></member>
  <member><name>empty</name><value><array><data/></array></value></member>
</struct></value></param></params></methodResponse>)";
    VLError error;
    const std::optional<QVariant> reply = VLXMLRPCCodec::decodeMethodResponse(body, &error);
    ASSERT_TRUE(reply) << error.description().toStdString();
    const QVariantMap members = reply->toMap();
    EXPECT_EQ(members.value(QStringLiteral("untyped")), QStringLiteral(" plain text "));
    EXPECT_EQ(members.value(QStringLiteral("int")), QVariant(qint64(-12)));
    EXPECT_EQ(members.value(QStringLiteral("i4")), QVariant(qint64(7)));
    EXPECT_EQ(members.value(QStringLiteral("double")), QVariant(0.25));
    EXPECT_EQ(members.value(QStringLiteral("yes")), QVariant(true));
    EXPECT_EQ(members.value(QStringLiteral("bytes")), QVariant(QByteArray("hello")));
    // The date text carries no time zone, and the expected QDateTime is built without one too, so
    // it is taken as local time.
    EXPECT_EQ(members.value(QStringLiteral("when")).toDateTime(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    // A missing key would also give a null value, so presence is checked separately from nullness.
    EXPECT_TRUE(members.contains(QStringLiteral("nothing")));
    EXPECT_TRUE(members.value(QStringLiteral("nothing")).isNull());
    EXPECT_EQ(members.value(QStringLiteral("list")), QVariant(QVariantList{QStringLiteral("a"), qint64(2)}));
    EXPECT_EQ(members.value(QStringLiteral("empty")), QVariant(QVariantList{}));
}

TEST(XMLRPCCodecTest, FaultsAndBadRepliesFail)
{
    VLError error;
    // A fault is well-formed XML but still counts as a failure: its code and text become the code
    // and description of the error.
    EXPECT_FALSE(VLXMLRPCCodec::decodeMethodResponse(vltest::xmlrpc::fault(4, QStringLiteral("Too many")), &error));
    EXPECT_EQ(error.domain(), QLatin1String(VLXMLRPCCodec::ErrorDomain));
    EXPECT_EQ(error.code(), 4);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Too many"));

    // Opens 200 arrays, each inside the last, and closes none of them.
    QByteArray deep = "<methodResponse><params><param>";
    for (int i = 0; i < 200; ++i)
        deep += "<value><array><data>";
    // Each body breaks in its own way: nothing at all, a web page, trailing letters in a number, a
    // word for a boolean, characters outside the base64 alphabet, an unknown type, a member
    // without a value, text cut off in the middle, and deep nesting.
    const QList<QByteArray> bad = {
        "",
        "<html><body>Service Unavailable</body></html>",
        "<methodResponse><params><param><value><int>12x</int></value></param></params></methodResponse>",
        "<methodResponse><params><param><value><boolean>yes</boolean></value></param></params></methodResponse>",
        "<methodResponse><params><param><value><base64>@@@</base64></value></param></params></methodResponse>",
        "<methodResponse><params><param><value><float>1</float></value></param></params></methodResponse>",
        "<methodResponse><params><param><value><struct><member><name>a</name></member></struct></value></param>"
        "</params></methodResponse>",
        "<methodResponse><params><param><value><string>open",
        deep,
    };
    for (const QByteArray &body : bad) {
        // A fresh error for each body, so that a domain left by an earlier failure can't satisfy
        // the check.
        VLError badError;
        EXPECT_FALSE(VLXMLRPCCodec::decodeMethodResponse(body, &badError)) << body.left(80).constData();
        EXPECT_EQ(badError.domain(), QLatin1String(VLXMLRPCCodec::ErrorDomain)) << body.left(80).constData();
    }
}

// A reply whose document type declares an entity is refused before its
// values are read: the reader would expand it, 4 KB a use, wherever used.
TEST(XMLRPCCodecTest, RepliesDeclaringEntitiesFail)
{
    const QByteArray reply = vltest::entityXMLDocument(
        "methodResponse", "<methodResponse><params><param><value><string>", "</string></value></param></params></methodResponse>",
        150000);
    // In UTF-16 each ASCII letter takes two bytes, so a plain byte search for the declaration
    // would find it only in the UTF-8 form. Both forms must be refused.
    for (const QStringConverter::Encoding encoding : {QStringConverter::Utf8, QStringConverter::Utf16BE}) {
        VLError error;
        EXPECT_FALSE(VLXMLRPCCodec::decodeMethodResponse(vltest::encodedXMLDocument(reply, encoding, true), &error));
        EXPECT_EQ(error.domain(), QLatin1String(VLXMLRPCCodec::ErrorDomain));
        // The other failures use the same domain, so only the text shows that the reply was
        // refused because of its declaration.
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("declares entities")))
            << error.localizedDescription().toStdString();
    }
}

} // namespace
