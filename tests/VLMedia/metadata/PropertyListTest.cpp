// Property lists from outside: both forms read alike, and a list nested too
// deep, expanding past the bounds of values or of size through shared
// objects, or declaring entities, is refused whole, before anything is built.
#include "PropertyListFixtures.h"

#include <VLMedia/metadata/VLBinaryPropertyListReader.h>
#include <VLMedia/metadata/VLMetaDataPropertyList.h>
#include <VLMedia/metadata/VLXMLPropertyListReader.h>

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

using namespace vltest;

// {"cast": [person, person], "n": -5, "big": 2^63 + 5, "t": "né", "b": true,
// "d": <01 02>} where both entries of "cast" are one object and every "name"
// key one text.
QByteArray sharingBinaryList()
{
    return binaryPropertyList(
        {plistDictionary({1, 2, 3, 4, 5, 6}, {7, 10, 11, 12, 13, 14}, 1), plistASCII("cast"), plistASCII("n"),
         plistASCII("big"), plistASCII("t"), plistASCII("b"), plistASCII("d"), plistArray({8, 8}, 1),
         plistDictionary({9}, {15}, 1), plistASCII("name"), QByteArray::fromHex("13fffffffffffffffb"),
         QByteArray::fromHex("1400000000000000008000000000000005"), QByteArray::fromHex("6200" "6e" "00e9"),
         QByteArray::fromHex("09"), QByteArray::fromHex("420102"), plistASCII("Jane Doe")},
        1);
}

TEST(PropertyList, BinaryAndXMLFormsReadAlike)
{
    const QVariantMap person{{QStringLiteral("name"), QStringLiteral("Jane Doe")}};
    const QVariantMap expected{{QStringLiteral("cast"), QVariantList{person, person}},
                               {QStringLiteral("n"), QVariant::fromValue(qint64(-5))},
                               {QStringLiteral("big"), QVariant::fromValue(quint64(0x8000000000000005))},
                               {QStringLiteral("t"), QStringLiteral("né")},
                               {QStringLiteral("b"), true},
                               {QStringLiteral("d"), QByteArray::fromHex("0102")}};
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\"><dict><key>cast</key><array><dict><key>name</key><string>Jane Doe</string></dict>"
                           "<dict><key>name</key><string>Jane Doe</string></dict></array><key>n</key><integer>-5</integer>"
                           "<key>big</key><integer>9223372036854775813</integer><key>t</key><string>n\xc3\xa9</string>"
                           "<key>b</key><true/><key>d</key><data>\n\tAQI=\n</data></dict></plist>\n";
    for (const QByteArray &list : {sharingBinaryList(), xml}) {
        SCOPED_TRACE(list.left(8).toStdString());
        QString problem;
        const std::optional<QVariant> value = VLMetaDataPropertyList::parse(list, &problem);
        ASSERT_TRUE(value) << problem.toStdString();
        EXPECT_EQ(*value, QVariant(expected));
        EXPECT_EQ(value->toMap().value(QStringLiteral("n")).typeId(), QMetaType::LongLong);
    }
}

TEST(PropertyList, ListsPastTheBoundsAreRefusedWhole)
{
    const int depth = VLMetaDataPropertyList::MaximumDepth;
    // A dictionary around the arrays: one collection more than the arrays.
    const struct {
        const char *name;
        QByteArray list;
        const char *problem; // nullptr: read; "": refused as damage, without a reason
    } cases[] = {
        {"binary, as deep as allowed", nestedBinaryPropertyList("cast", depth - 1, 1), nullptr},
        {"binary, one level deeper", nestedBinaryPropertyList("cast", depth, 1), "nested deeper than 64 levels"},
        {"binary, 40,000 levels", nestedBinaryPropertyList("cast", 40000, 1), "nested deeper than 64 levels"},
        {"XML, as deep as allowed", nestedXMLPropertyList("cast", depth - 1), nullptr},
        {"XML, one level deeper", nestedXMLPropertyList("cast", depth), "nested deeper than 64 levels"},
        {"XML, 40,000 levels", nestedXMLPropertyList("cast", 40000), "nested deeper than 64 levels"},
        {"binary, 2^18 texts through shared arrays", nestedBinaryPropertyList("cast", 18, 2), nullptr},
        {"binary, 2^20 texts through shared arrays", nestedBinaryPropertyList("cast", 20, 2), "holds more than 1048576 values"},
        {"binary, 2^60 texts through shared arrays", nestedBinaryPropertyList("cast", 60, 2), "holds more than 1048576 values"},
        {"binary, an array holding itself", binaryPropertyList({plistArray({1}, 1), plistArray({0}, 1)}, 1), ""},
        {"binary, a reference past the objects", binaryPropertyList({plistArray({2}, 1), plistASCII("a")}, 1), ""},
        {"binary, a count past the data", binaryPropertyList({plistMarker(0x5, 1000) + "ab"}, 1), ""},
        {"XML, not well-formed", "<plist><array><string>a</array></plist>", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        const std::optional<QVariant> value = VLMetaDataPropertyList::parse(c.list, &problem);
        if (!c.problem) {
            EXPECT_TRUE(value) << problem.toStdString();
            continue;
        }
        EXPECT_FALSE(value);
        if (*c.problem)
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
        else
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

// The value bound counts dictionary keys and is the same in both forms.
TEST(PropertyList, ValuesAreCountedWithTheirKeys)
{
    const QByteArray xml = "<plist><dict><key>a</key><true/><key>b</key><false/></dict></plist>";
    const QByteArray binary = binaryPropertyList({plistDictionary({1, 2}, {3, 3}, 1), plistASCII("a"), plistASCII("b"),
                                                  QByteArray::fromHex("09")},
                                                 1);
    for (const int maximum : {5, 4}) {
        QString xmlProblem, binaryProblem;
        EXPECT_EQ(bool(VLXMLPropertyListReader::read(xml, 4, maximum, 1 << 20, &xmlProblem)), maximum == 5) << xmlProblem.toStdString();
        EXPECT_EQ(bool(VLBinaryPropertyListReader::read(binary, 4, maximum, 1 << 20, &binaryProblem)), maximum == 5)
            << binaryProblem.toStdString();
    }
}

// A text referred to many times is built once, and what the references
// expand to is bounded in bytes as well as in values; a list declaring more
// objects than its bytes or the value bound hold is refused from its trailer.
TEST(PropertyList, SharedObjectsAreBuiltOnceAndBoundedInSize)
{
    QString problem;
    const std::optional<QVariant> shared = VLMetaDataPropertyList::parse(sharedBinaryPropertyList("cast", 1000, 1024, false), &problem);
    ASSERT_TRUE(shared) << problem.toStdString();
    const QVariantList texts = shared->toMap().value(QStringLiteral("cast")).toList();
    ASSERT_EQ(texts.size(), 1000);
    EXPECT_EQ(texts.first().toString(), QString(1024, QLatin1Char('a')));
    EXPECT_EQ(texts.first().toString().constData(), texts.last().toString().constData()) << "each reference built anew";

    // [true] and 2^20 more objects of a byte each that nothing refers to.
    const QList<QByteArray> manyObjects = QList<QByteArray>{plistArray({1}, 4)}
        + QList<QByteArray>((1 << 20) + 1, QByteArray::fromHex("09"));
    QByteArray pastTheBytes = binaryPropertyList({plistArray({1, 1}, 1), plistASCII("a")}, 1);
    // The trailer's object count, 2^24 objects in a list of 50 bytes.
    pastTheBytes.replace(pastTheBytes.size() - 24, 8, plistReference(uint64_t(1) << 24, 8));

    const struct {
        const char *name;
        QByteArray list;
        const char *problem; // "": refused as damage, without a reason
    } refused[] = {
        {"a 1 KB text referred to a million times", sharedBinaryPropertyList("cast", 1000000, 1024, false),
         "its texts and data expand to more than 8388608 bytes"},
        {"a 1 KB cast entry referred to 340,000 times", sharedBinaryPropertyList("cast", 340000, 1024, true),
         "its texts and data expand to more than 8388608 bytes"},
        {"2^24 objects declared in 50 bytes", pastTheBytes, ""},
        {"2^20 + 2 objects declared, two of them used", binaryPropertyList(manyObjects, 4), "it holds more than 1048576 values"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        problem.clear();
        EXPECT_FALSE(VLMetaDataPropertyList::parse(c.list, &problem));
        EXPECT_EQ(problem.toStdString(), c.problem);
    }
}

// An entity declared in the document type would be expanded by the XML
// reader wherever it is used, 4 KB a use: a list declaring one is refused,
// in UTF-8, UTF-16 and UTF-32, with a byte-order mark or without; a list
// whose document type declares nothing reads in each of them.
TEST(PropertyList, EntityDeclarationsAreRefusedInEveryEncoding)
{
    const QByteArray plain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\"><dict><key>cast</key><array><dict><key>name</key><string>Jane</string>"
                             "</dict></array></dict></plist>\n";
    const QByteArray entities = entityXMLPropertyList(150000);
    const struct {
        const char *name;
        QStringConverter::Encoding encoding;
        bool byteOrderMark;
    } encodings[] = {
        {"UTF-8", QStringConverter::Utf8, false},
        {"UTF-16LE with a mark", QStringConverter::Utf16LE, true},
        {"UTF-16BE with a mark", QStringConverter::Utf16BE, true},
        {"UTF-16LE", QStringConverter::Utf16LE, false},
        {"UTF-16BE", QStringConverter::Utf16BE, false},
        {"UTF-32LE with a mark", QStringConverter::Utf32LE, true},
        {"UTF-32BE", QStringConverter::Utf32BE, false},
    };
    const QVariantMap person{{QStringLiteral("name"), QStringLiteral("Jane")}};
    for (const auto &e : encodings) {
        SCOPED_TRACE(e.name);
        QString problem;
        const std::optional<QVariant> read = VLMetaDataPropertyList::parse(encodedXMLDocument(plain, e.encoding, e.byteOrderMark), &problem);
        ASSERT_TRUE(read) << problem.toStdString();
        EXPECT_EQ(*read, QVariant(QVariantMap{{QStringLiteral("cast"), QVariantList{person}}}));

        EXPECT_FALSE(VLMetaDataPropertyList::parse(encodedXMLDocument(entities, e.encoding, e.byteOrderMark), &problem));
        EXPECT_EQ(problem, QStringLiteral("it declares entities in its document type"));
    }
}

// What is written back is bounded as what is read: a cast of 340,000 names
// of a kilobyte is refused with the reason, not written as 345 MB.
TEST(PropertyList, WritingIsBoundedAsReading)
{
    QVariantList cast(340000, QVariantMap{{QStringLiteral("name"), QString(1024, QLatin1Char('a'))}});
    QString problem;
    EXPECT_TRUE(VLMetaDataPropertyList::toXML(QVariantMap{{QStringLiteral("cast"), cast}}, &problem).isEmpty());
    EXPECT_EQ(problem, QStringLiteral("its texts and data expand to more than 8388608 bytes"));

    cast.resize(1000);
    problem.clear();
    const QByteArray xml = VLMetaDataPropertyList::toXML(QVariantMap{{QStringLiteral("cast"), cast}}, &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    const std::optional<QVariant> back = VLMetaDataPropertyList::parse(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toMap().value(QStringLiteral("cast")).toList().size(), 1000);
}

} // namespace
