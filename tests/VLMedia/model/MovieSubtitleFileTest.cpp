/*
 * Opens SubRip files in several encodings as movies and checks the language, the encoding and the
 * file the movie reads from. The helpers build the text, encode it and write it to a temporary
 * directory; the tests then load it through VLMovie or hand the bytes straight to the detector. In
 * the cases here, UTF-16 input is read through a temporary UTF-8 copy, while UTF-8, Latin-1 and
 * ASCII files are read directly. The user's file must keep its bytes either way.
 */
#include <VLMedia/VLMovie.h>
#include <VLMedia/metadata/VLSubtitleTextDetector.h>
#include <VLMedia/VLSubtitleTrack.h>

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

// Cue i starts at second i and lasts half a second: the fourth line gives "4", then 00:00:03,000
// --> 00:00:03,500. The seconds field has two digits, so keep to 60 lines at most. The cue text is
// filled in last, so a percent sign and digit in it would not be taken for a placeholder.
QString subRip(const QStringList &lines)
{
    QString text;
    for (int i = 0; i < lines.size(); ++i)
        text += QStringLiteral("%1\n00:00:%2,000 --> 00:00:%3,500\n%4\n\n")
                    .arg(i + 1)
                    .arg(i, 2, 10, QLatin1Char('0'))
                    .arg(i, 2, 10, QLatin1Char('0'))
                    .arg(lines[i]);
    return text;
}

const QStringList kGerman = {
    QStringLiteral("Guten Morgen, wie geht es dir heute?"),
    QStringLiteral("Ich habe gestern den ganzen Tag im Garten gearbeitet."),
    QStringLiteral("Die Kinder spielen draußen, weil das Wetter schön ist."),
    QStringLiteral("Wir müssen noch einkaufen gehen, bevor die Geschäfte schließen."),
    QStringLiteral("Kannst du mir bitte sagen, wo der Bahnhof ist?"),
    QStringLiteral("Morgen fahren wir mit dem Zug nach München zu meiner Schwester."),
};

const QStringList kFrench = {
    QStringLiteral("Bonjour, comment allez-vous aujourd'hui ?"),
    QStringLiteral("J'ai travaillé toute la journée dans le jardin hier."),
    QStringLiteral("Les enfants jouent dehors parce qu'il fait très beau."),
    QStringLiteral("Nous devons encore faire les courses avant la fermeture des magasins."),
    QStringLiteral("Pouvez-vous me dire où se trouve la gare, s'il vous plaît ?"),
    QStringLiteral("Demain nous prenons le train pour aller voir ma sœur à Lyon."),
};

// With byteOrderMark false the bytes carry no mark, and a reader has to tell the encoding from the
// content.
QByteArray encode(const QString &text, QStringConverter::Encoding encoding, bool byteOrderMark)
{
    QStringEncoder encoder(encoding, byteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

// The file is closed when the function returns, so the caller can open the path at once.
QString write(const vltest::TempDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.path(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// A file that cannot be read gives an empty array, which differs from the non-empty bytes the
// tests expect.
QByteArray subtitleFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Null when there is no movie, when it has other than one track, or when that track is no subtitle
// track. The pointer is borrowed from the movie, so the caller must hold the movie while using it.
VLSubtitleTrack *onlySubtitleTrack(const VLMovieRef &movie)
{
    if (!movie || movie->tracks().size() != 1)
        return nullptr;
    return qobject_cast<VLSubtitleTrack *>(movie->tracks().first().get());
}

} // namespace

TEST(MovieSubtitleFile, WideUnicodeIsReadFromAUtf8CopyAndTheFileStays)
{
    vltest::TempDir dir;
    const QByteArray original = encode(subRip(kGerman), QStringConverter::Utf16LE, true);
    const QString path = write(dir, QStringLiteral("Film.srt"), original);

    // Has to exist before the movie is opened, since the conversion is logged during opening.
    vltest::LogCapture log;
    VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
    VLSubtitleTrack *track = onlySubtitleTrack(movie);
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Detected encoding UTF-16LE. Converting to UTF-8")));
    EXPECT_EQ(subtitleFileBytes(path), original);
    EXPECT_EQ(movie->fileURL(), QUrl::fromLocalFile(path));
    // The size reported is that of the UTF-16 original, not of the smaller UTF-8 copy.
    EXPECT_EQ(movie->fileSize(), uint64_t(original.size()));
    EXPECT_NE(movie->inputPaths().first(), path);
    // toUtf8() writes no byte order mark, so the copy must have none either, although the original
    // starts with one.
    EXPECT_EQ(subtitleFileBytes(movie->inputPaths().first()), subRip(kGerman).toUtf8());
    EXPECT_EQ(track->encoding(), VLSubtitleTrack::UTF8Encoding);
    EXPECT_EQ(track->language(), QStringLiteral("de"));
    EXPECT_EQ(track->sourceURL(), QUrl::fromLocalFile(path));

    const QString copy = movie->inputPaths().first();
    EXPECT_TRUE(QFileInfo::exists(copy));
    // The path was saved above because the movie is gone after this, and the track pointer with
    // it. The copy must live as long as the movie and be removed with it.
    movie.reset();
    EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST(MovieSubtitleFile, LanguageFromTheNameElseGuessed)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *language;
        uint64_t encoding;
    };
    // "eng" and "de" in the name win over the French text, while "xx" is no language and leaves
    // the guess to the text. Digits alone give nothing to guess from, and "en" is expected. The
    // French text counts as 5 from Latin-1 bytes and as 4 from UTF-8; the digits, all ASCII, as 1.
    const Case cases[] = {
        {"Film.eng.srt", subRip(kFrench).toLatin1(), "en", 5},
        {"Film.de.srt", subRip(kFrench).toUtf8(), "de", 4},
        {"Film.xx.srt", subRip(kFrench).toLatin1(), "fr", 5},
        {"Film.srt", subRip(kGerman).toUtf8(), "de", 4},
        {"Film_1.srt", subRip({QStringLiteral("12345"), QStringLiteral("67890")}).toUtf8(), "en", 1},
    };
    for (const Case &c : cases) {
        vltest::TempDir dir;
        const QString path = write(dir, QString::fromLatin1(c.name), c.bytes);
        const VLMovieRef movie = VLMovie::initWithURL(QUrl::fromLocalFile(path), nullptr);
        VLSubtitleTrack *track = onlySubtitleTrack(movie);
        ASSERT_NE(track, nullptr) << c.name;
        EXPECT_EQ(track->language(), QString::fromLatin1(c.language)) << c.name;
        EXPECT_EQ(track->encoding(), c.encoding) << c.name;
        // No copy is made for these encodings: the movie reads the file itself.
        EXPECT_EQ(movie->inputPaths().first(), path) << c.name;
        EXPECT_EQ(subtitleFileBytes(path), c.bytes) << c.name;
    }
}

TEST(MovieSubtitleFile, Detection)
{
    const QString text = subRip(kGerman);
    struct Case {
        QByteArray bytes;
        const char *charset;
        uint64_t encoding;
    };
    // The second case has no byte order mark and must be recognised from its bytes. The UTF-32LE
    // mark, FF FE 00 00, begins with the UTF-16LE one, FF FE, so the third case shows that the two
    // are told apart.
    const Case cases[] = {
        {encode(text, QStringConverter::Utf16BE, true), "UTF-16BE", 10},
        {encode(text, QStringConverter::Utf16LE, false), "UTF-16LE", 0x94000100},
        {encode(text, QStringConverter::Utf32LE, true), "UTF-32LE", 0x8c000100},
        {encode(text, QStringConverter::Utf8, true), "UTF-8", 4},
    };
    for (const Case &c : cases) {
        const auto detection = VLSubtitleTextDetector::detect(c.bytes);
        ASSERT_TRUE(detection) << c.charset;
        EXPECT_EQ(detection->charset, QString::fromLatin1(c.charset));
        EXPECT_EQ(detection->encoding, c.encoding) << c.charset;
        // The text is compared without a mark, so a leading one must be dropped in decoding.
        EXPECT_EQ(detection->text, text) << c.charset;
    }
    // A VobSub .sub is an MPEG program stream, never text.
    EXPECT_FALSE(VLSubtitleTextDetector::detect(QByteArray::fromHex("000001ba4400040004010189c3f8") + QByteArray(64, 'a')));
    EXPECT_EQ(VLSubtitleTextDetector::languageFromFileName(QStringLiteral("Movie.2019.fre.srt")), QStringLiteral("fr"));
    // A year in the place of the language code must not be taken for one; the result is then
    // empty.
    EXPECT_EQ(VLSubtitleTextDetector::languageFromFileName(QStringLiteral("Movie.2019.srt")), QString());
    EXPECT_EQ(VLSubtitleTextDetector::charsetForEncoding(12), QStringLiteral("WINDOWS-1252"));
}
