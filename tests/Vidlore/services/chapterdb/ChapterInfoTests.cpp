/*
 * Checks the steps that turn the chapter service's XML into chapters. The dictionary reader makes
 * nested maps of a document, the client reads one set from a fetch reply, and the set parses its
 * dates, names its chapters, builds a track and formats a description. Most set tests start from a
 * reply built by the shared support code and go through the client, while the date and naming
 * tests call the parsing functions directly.
 */
#include "ChapterDbTestSupport.h"
#include "PropertyListFixtures.h"

#include "services/chapterdb/VLChapterDbClient.h"
#include "services/chapterdb/VLChapterInfo.h"
#include "services/chapterdb/VLXMLDictionaryReader.h"

#include <VLMedia/VLChapterTrack.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using vltest::ChapterSetXML;

QStringList titles(const VLChapterList &chapters)
{
    QStringList result;
    for (const auto &chapter : chapters)
        result.append(chapter->title());
    return result;
}

// The text a rich-text view shows.
QString plainText(QString html)
{
    // Tags go before the entities are decoded; the other way round, an escaped title part such as
    // &lt;Director's Cut&gt; would become a tag and vanish.
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    // The ampersand is decoded last, so that &amp;lt; ends as the text &lt; and is not decoded
    // twice.
    return html.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// Reads a fetch reply that is expected to be valid. A refused reply is recorded as a failure with
// the client's error, and the caller goes on with an empty set, because a fatal assertion cannot
// be used in a function that returns a value.
VLChapterInfo fetched(const QByteArray &xml)
{
    QString error;
    const std::optional<VLChapterInfo> set = VLChapterDbClient::setFromReply(xml, &error);
    EXPECT_TRUE(set.has_value()) << error.toStdString();
    return set.value_or(VLChapterInfo());
}

// Attributes and child elements are entries of the same map, and an element's own text is kept
// under the key "text". Names lose their prefix, so p:two and two count as the same name.
TEST(XMLDictionaryReader, ElementsAttributesTextsAndRepeatsByLocalName)
{
    const auto document = VLXMLDictionaryReader::dictionaryWithData(
        R"(<r xmlns="urn:x" xmlns:p="urn:p" a="1"><one>text &amp; more</one><p:two k="v"/><two>x</two><empty>  </empty><two>y</two></r>)");
    ASSERT_TRUE(document);
    const QVariantMap root = document->value(QStringLiteral("r")).toMap();
    EXPECT_EQ(root.value(QStringLiteral("a")).toString(), QStringLiteral("1"));
    EXPECT_EQ(root.value(QStringLiteral("one")).toMap().value(QStringLiteral("text")).toString(),
              QStringLiteral("text & more"));
    // Repeated names become a list in document order, even when another element stands between
    // them: p:two with its attribute, then x, then y after the empty element.
    const QVariantList twos = root.value(QStringLiteral("two")).toList();
    ASSERT_EQ(twos.size(), 3);
    EXPECT_EQ(twos[0].toMap().value(QStringLiteral("k")).toString(), QStringLiteral("v"));
    EXPECT_EQ(twos[1].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("x"));
    EXPECT_EQ(twos[2].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("y"));
    // Text of nothing but white space leaves no "text" entry, so the two spaces in the empty
    // element are dropped.
    EXPECT_FALSE(root.value(QStringLiteral("empty")).toMap().contains(QStringLiteral("text")));
}

TEST(XMLDictionaryReader, RefusesMalformedAndEmptyDocuments)
{
    for (const QByteArray &bad : {QByteArray("<a><b></a>"), QByteArray(""), QByteArray("<a>"),
                                  QByteArray("<a>").repeated(VLXMLDictionaryReader::MaximumDepth + 1)}) {
        QString error;
        // The message shows at most 40 bytes, since the deeply nested document is long.
        EXPECT_FALSE(VLXMLDictionaryReader::dictionaryWithData(bad, &error)) << bad.left(40).constData();
        EXPECT_FALSE(error.isEmpty());
    }
}

// An entity declared in the reply's document type would be expanded, 4 KB
// a use, wherever the reply uses it: such a reply is refused, in any
// encoding, before its content is read.
TEST(XMLDictionaryReader, RefusesDocumentsDeclaringEntities)
{
    const QByteArray reply = vltest::entityXMLDocument("results", "<results><chapterInfo><title>", "</title></chapterInfo></results>", 150000);
    for (const QStringConverter::Encoding encoding : {QStringConverter::Utf8, QStringConverter::Utf16LE}) {
        QString error;
        EXPECT_FALSE(VLXMLDictionaryReader::dictionaryWithData(vltest::encodedXMLDocument(reply, encoding, true), &error));
        // The wording is checked because a reply the reader merely failed to decode would be
        // refused too, with another error.
        EXPECT_TRUE(error.contains(QStringLiteral("declares entities"))) << error.toStdString();
    }
}

TEST(ChapterInfo, ReadsEveryField)
{
    const VLChapterInfo set = fetched(vltest::fetchReply(
        {4711, QStringLiteral("Alien"), {{QStringLiteral("00:00:00.000"), QStringLiteral("Opening")}}, 3}));
    EXPECT_EQ(set.title, QStringLiteral("Alien"));
    EXPECT_EQ(set.chapterSetId, 4711);
    EXPECT_EQ(set.confirmations, 3u);
    EXPECT_EQ(set.version, QStringLiteral("2"));
    EXPECT_EQ(set.extractor, QStringLiteral("ChapterGrabber"));
    EXPECT_EQ(set.client, QStringLiteral("ChapterGrabber 5.4"));
    EXPECT_EQ(set.lang, QStringLiteral("en"));
    EXPECT_EQ(set.sourceName, QStringLiteral("DISC"));
    EXPECT_EQ(set.sourceType, QStringLiteral("DVD"));
    EXPECT_EQ(set.sourceHash, QStringLiteral("ABC"));
    // A missing frame rate compares as 0 and fails the check, without reading an empty optional.
    EXPECT_DOUBLE_EQ(set.sourceFps.value_or(0), 23.976);
    // 01:56:43.120 is 3600 + 56 * 60 + 43.12 = 7003.12 seconds.
    EXPECT_DOUBLE_EQ(set.sourceDuration.seconds(), 7003.12);
    EXPECT_EQ(set.createdBy, QStringLiteral("someone"));
    EXPECT_EQ(set.createdDate, QDateTime(QDate(2009, 2, 1), QTime(20, 11, 3), Qt::UTC));
    // The reply has a created date but no updated one, and a date that is absent must stay
    // invalid.
    EXPECT_FALSE(set.updatedDate.isValid());
    ASSERT_EQ(set.chapters.size(), 1); // one <chapter> element, not a list
    EXPECT_EQ(set.chapters[0]->title(), QStringLiteral("Opening"));
}

TEST(ChapterInfo, DatesAreInternetDateTimesOnly)
{
    // The offset is applied: 07:08:09 at +02:00 is 05:08:09 in UTC.
    EXPECT_EQ(VLChapterInfo::dateFromString(QStringLiteral("2010-05-06T07:08:09+02:00")),
              QDateTime(QDate(2010, 5, 6), QTime(5, 8, 9), Qt::UTC));
    // Refused in turn: a date without a time, fractions of a second, a time without a zone, and
    // plain words.
    for (const QString &bad : {QStringLiteral("2010-05-06"), QStringLiteral("2010-05-06T07:08:09.5Z"),
                               QStringLiteral("2010-05-06T07:08:09"), QStringLiteral("yesterday")})
        EXPECT_FALSE(VLChapterInfo::dateFromString(bad).isValid()) << bad.toStdString();
}

// A set is renumbered by position only if its names are all blank or all of the numbered form; a
// single other name keeps the whole set as written.
TEST(ChapterInfo, GenericNamesOnlyForBlankOrNumberedSets)
{
    const QString chapter1 = QStringLiteral("Chapter 1");
    const QString chapter2 = QStringLiteral("Chapter 2");
    struct Case {
        QStringList names;
        QStringList expected;
    };
    // Chapter 7 twice becomes Chapter 1 and Chapter 2, because the position counts and not the
    // number given. A small first letter is accepted, but the number 0, capitals throughout or a
    // missing space make a name count as a real one. A blank beside a real name stays blank.
    const QList<Case> cases = {
        {{QStringLiteral("Chapter 1"), QStringLiteral("chapter 3")}, {chapter1, chapter2}},
        {{QStringLiteral("Chapter 7"), QStringLiteral("Chapter 7")}, {chapter1, chapter2}},
        {{QString(), QStringLiteral("  ")}, {chapter1, chapter2}},
        {{QStringLiteral("Chapter 1"), QStringLiteral("Finale")}, {QStringLiteral("Chapter 1"), QStringLiteral("Finale")}},
        {{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 0")}, {QStringLiteral("Chapter 1"), QStringLiteral("Chapter 0")}},
        {{QStringLiteral("CHAPTER 1"), QStringLiteral("Chapter 2")}, {QStringLiteral("CHAPTER 1"), QStringLiteral("Chapter 2")}},
        {{QStringLiteral("Chapter1"), QStringLiteral("Chapter 2")}, {QStringLiteral("Chapter1"), QStringLiteral("Chapter 2")}},
        {{QString(), QStringLiteral("Named")}, {QString(), QStringLiteral("Named")}},
    };
    for (const Case &c : cases) {
        QVariantList entries;
        for (qsizetype i = 0; i < c.names.size(); ++i) {
            // The index becomes the minute, 00:00:00.000 and then 00:01:00.000; with one digit for
            // it, a case can hold at most ten names.
            QVariantMap entry{{QStringLiteral("time"), QStringLiteral("00:0%1:00.000").arg(i)}};
            // A null name leaves the key out, while a name of spaces is passed on, so the blank
            // case covers both a missing and an empty-looking name.
            if (!c.names[i].isNull())
                entry.insert(QStringLiteral("name"), c.names[i]);
            entries.append(entry);
        }
        const VLChapterList chapters = VLChapterInfo::chaptersFromValue(entries);
        EXPECT_EQ(titles(chapters), c.expected) << c.names.join(QLatin1Char('|')).toStdString();
        ASSERT_EQ(chapters.size(), 2);
        // Renaming must leave the times alone.
        EXPECT_EQ(chapters[1]->smpte(), QStringLiteral("00:01:00.000"));
    }
}

TEST(ChapterInfo, ChapterTrackSharesTheChaptersInOrder)
{
    const VLChapterInfo set = fetched(vltest::fetchReply(
        {1,
         QStringLiteral("Alien"),
         {{QStringLiteral("00:00:00.000"), QStringLiteral("A")}, {QStringLiteral("00:10:00.500"), QStringLiteral("B")}}}));
    const std::shared_ptr<VLChapterTrack> track = set.chapterTrack();
    ASSERT_EQ(track->chapterCount(), 2u);
    // Compares the chapter pointers themselves, so a copy with an equal time and title would not
    // pass.
    EXPECT_EQ(track->chapters()[0], set.chapters[0]);
    EXPECT_EQ(track->chapters()[1]->smpte(), QStringLiteral("00:10:00.500"));
}

TEST(ChapterInfo, DisplayDescription)
{
    VLChapterInfo set = fetched(vltest::fetchReply(
        {1,
         QStringLiteral("Alien <Director's Cut>"),
         {{QStringLiteral("00:00:00.000"), QStringLiteral("A")}, {QStringLiteral("00:10:00.500"), QStringLiteral("B & C")}},
         3}));
    // The title holds angle brackets and a chapter name an ampersand, so this also shows that the
    // description escapes what it inserts. The star follows the number of confirmations, and the
    // second line joins duration, source type and language.
    EXPECT_EQ(plainText(set.displayDescription()),
              QStringLiteral("Alien <Director's Cut> 3★\n01:56:43.120, DVD, en\n\n00:00:00.000: A\n00:10:00.500: B & C"));
    // The style is checked on the raw text, since plainText strips it with the tags.
    EXPECT_TRUE(set.displayDescription().contains(QStringLiteral("font-weight:bold")));

    // No confirmations, an unknown source type, no duration and no language:
    // no star and no information line.
    set.confirmations = 0;
    set.sourceType = QStringLiteral("Unknown");
    set.sourceDuration = VLTime::invalid();
    set.lang.clear();
    EXPECT_EQ(plainText(set.displayDescription()),
              QStringLiteral("Alien <Director's Cut>\n\n00:00:00.000: A\n00:10:00.500: B & C"));
}

} // namespace
