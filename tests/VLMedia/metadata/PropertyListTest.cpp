// Property lists from outside: both forms read alike, and a list nested too
// deep or expanding past the bound of values through shared objects is
// refused whole, before anything is built.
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

} // namespace
