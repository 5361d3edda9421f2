// Tags written and read through vlmedia-tool, checked with independent
// readers (AtomicParsley, exiftool, mutagen, ffprobe).
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The exit code is checked with a non-fatal EXPECT, so a failed run is recorded and the test
// carries on. Output that is not a JSON object gives an empty object, whose lookups are undefined
// and fail the comparisons that follow. The write-tags calls drop the result and use only the exit
// code check.
QJsonObject toolJson(const QStringList &arguments)
{
    const vltest::ProcessResult r = vltest::runTool(arguments);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// The listing has one "Atom ... contains: ..." entry for an item, and the tests search it as text.
// The exit code is not looked at, so a check that something is absent means little by itself: keep
// a check for something present beside it.
QString atomicParsley(const QString &path)
{
    return QString::fromUtf8(vltest::run(QStringLiteral("AtomicParsley"), {path, QStringLiteral("-t")}).out);
}

// The media of every track but attached pictures, frame by frame.
QByteArray mediaDigest(const QString &path)
{
    // The capital V selects video streams that are not attached pictures, so a cover added by a
    // tag write does not change the digest. With -c copy nothing is decoded: framemd5 hashes the
    // stored packets and lists them with their timestamps, so equal digests mean that both the
    // data and its timing are unchanged.
    return vltest::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                                  QStringLiteral("-map"), QStringLiteral("0:V"), QStringLiteral("-map"),
                                                  QStringLiteral("0:a"), QStringLiteral("-c"), QStringLiteral("copy"),
                                                  QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")})
        .out;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and an
// untagged movie that it may rewrite in place.
class TagFile : public testing::Test {
protected:
    void SetUp() override
    {
        m_movie = m_dir.path(QStringLiteral("movie.m4v"));
        // Both lavfi sources are endless, so -t has to end them. The format is named because
        // ffmpeg would choose a different muxer from the extension m4v. A fatal failure here keeps
        // the test body from running without a movie.
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i",
                                    "sine=sample_rate=44100", "-t", "0.5", "-c:v", "mpeg4", "-c:a", "aac", "-f", "mp4",
                                    m_movie}));
    }

    // Each call writes the same tags.json, and WriteOnly truncates it, so a path from an earlier
    // call then leads to the newer record. The QFile is destroyed on return, which flushes and
    // closes it before the tool is started with the path.
    QString writeJson(const QJsonObject &json)
    {
        const QString path = m_dir.path(QStringLiteral("tags.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(json).toJson());
        return path;
    }

    // ffmpeg takes the picture format from the extension in `name`, and `source` sets colour and
    // size. One frame is asked for because the colour source never ends. The check is an EXPECT
    // since ASSERT cannot be used in a function that returns a value.
    QString image(const char *name, const char *source)
    {
        const QString path = m_dir.path(QString::fromLatin1(name));
        EXPECT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", path}));
        return path;
    }

    vltest::TempDir m_dir;
    QString m_movie;
};

} // namespace

TEST_F(TagFile, EveryWriterItemRoundTrips)
{
    // The values cover texts, numbers, flags, dates, lists and pictures. playlistID does not fit
    // in 32 bits, so a narrower type anywhere on the way would show. The two artworks differ in
    // format and size (PNG 60x90, JPEG 30x30), which lets the checks below tell which of them was
    // written.
    const QJsonObject record{
        {"name", "Name"}, {"artist", "Artist"}, {"albumArtist", "AA"}, {"album", "Album"}, {"grouping", "Grp"},
        {"composer", "Comp"}, {"comment", "Cmt"}, {"genre", "Drama"}, {"genreType", 18}, {"releaseDate", "2019-05-01"},
        {"trackNumber", 3}, {"trackCount", 12}, {"discNumber", 1}, {"discCount", 2}, {"compilation", true},
        {"show", "Show"}, {"tvNetwork", "Net"}, {"episodeID", "E01"}, {"seasonNumber", 2}, {"episodeNumber", 5},
        {"shortDescription", "Short"}, {"longDescription", "Long"}, {"lyrics", "Lyr"}, {"seasonDescription", "SeasonD"},
        {"sortName", "SN"}, {"sortArtist", "SA"}, {"sortAlbumArtist", "SAA"}, {"sortAlbum", "SAl"},
        {"sortComposer", "SC"}, {"sortShow", "SS"}, {"copyright", "(c)"}, {"encodingTool", "Tool"},
        {"encodedBy", "Enc"}, {"purchaseDate", "2020-02-03"}, {"podcast", true}, {"keywords", "kw"},
        {"category", "cat"}, {"hd", 1}, {"videoKind", 10}, {"advisoryRating", 2}, {"gapless", true},
        {"iTunesAccount", "me@example.org"}, {"iTunesCountry", 143441}, {"contentID", 123456}, {"artistID", 234567},
        {"playlistID", 9876543210LL}, {"genreID", 4002}, {"composerID", 345678}, {"xid", "lbl:isrc:X"},
        {"actors", QJsonArray{"A1", "A2"}}, {"directors", QJsonArray{"D1"}}, {"codirectors", QJsonArray{"C1"}},
        {"producers", QJsonArray{"P1"}}, {"screenwriters", QJsonArray{"W1"}}, {"studio", "Studio"},
        {"contentRating", 500}, {"countryCode", "US"},
        {"artworks", QJsonArray{image("first.png", "color=red:size=60x90"), image("second.jpg", "color=blue:size=30x30")}},
    };
    // Taken before the first write, because the tool changes the movie in place and nothing else
    // keeps the original.
    const QByteArray mediaBefore = mediaDigest(m_movie);
    const QString json = writeJson(record);
    // Twice: the freeform items are replaced, not added.
    toolJson({"write-tags", m_movie, json});
    toolJson({"write-tags", m_movie, json});
    EXPECT_EQ(mediaDigest(m_movie), mediaBefore);

    // The expected texts are AtomicParsley's reading of the stored values, not the record's own:
    // genreType 18 shows as Rock, videoKind 10 as TV Show, and contentRating 500 as the iTunEXTC
    // text us-tv|TV-14|500|. The two dates are stored with a time of 10:00 UTC added to the day.
    const QString items = atomicParsley(m_movie);
    const char *const expectedLines[] = {
        "Atom \"\u00a9nam\" contains: Name", "Atom \"\u00a9ART\" contains: Artist", "Atom \"aART\" contains: AA",
        "Atom \"\u00a9alb\" contains: Album", "Atom \"\u00a9grp\" contains: Grp", "Atom \"\u00a9wrt\" contains: Comp",
        "Atom \"\u00a9cmt\" contains: Cmt", "Atom \"\u00a9gen\" contains: Drama",
        "Atom \"\u00a9day\" contains: 2019-05-01T10:00:00Z", "Atom \"tvsh\" contains: Show",
        "Atom \"tvnn\" contains: Net", "Atom \"tven\" contains: E01", "Atom \"desc\" contains: Short",
        "Atom \"ldes\" contains: Long", "Atom \"\u00a9lyr\" contains: Lyr", "Atom \"sdes\" contains: SeasonD",
        "Atom \"sonm\" contains: SN", "Atom \"soar\" contains: SA", "Atom \"soaa\" contains: SAA",
        "Atom \"soal\" contains: SAl", "Atom \"soco\" contains: SC", "Atom \"sosn\" contains: SS",
        "Atom \"cprt\" contains: (c)", "Atom \"\u00a9too\" contains: Tool", "Atom \"\u00a9enc\" contains: Enc",
        "Atom \"purd\" contains: 2020-02-03T10:00:00Z", "Atom \"keyw\" contains: kw", "Atom \"catg\" contains: cat",
        "Atom \"apID\" contains: me@example.org", "Atom \"xid \" contains: lbl:isrc:X",
        "Atom \"cpil\" contains: true", "Atom \"pcst\" contains: true", "Atom \"hdvd\" contains: 1",
        "Atom \"stik\" contains: TV Show", "Atom \"rtng\" contains: Clean Content", "Atom \"pgap\" contains: true",
        "Atom \"tvsn\" contains: 2", "Atom \"tves\" contains: 5", "Atom \"sfID\" contains: United States (143441)",
        "Atom \"cnID\" contains: 123456", "Atom \"atID\" contains: 234567", "Atom \"geID\" contains: 4002",
        "Atom \"cmID\" contains: 345678", "Atom \"plID\" contains: 9876543210", "Atom \"gnre\" contains: Rock",
        "Atom \"trkn\" contains: 3 of 12", "Atom \"disk\" contains: 1 of 2",
        "Atom \"----\" [com.apple.iTunes;iTunEXTC] contains: us-tv|TV-14|500|",
        "Atom \"covr\" contains: 1 piece of artwork",
    };
    for (const char *line : expectedLines)
        EXPECT_TRUE(items.contains(QString::fromUtf8(line))) << line << "\n" << items.toStdString();
    // The loop above proves only that the lines are there; the count proves that there is nothing
    // more. The one extra item is iTunMOVI, which holds a property list and is checked separately.
    // If the second write had added its freeform items instead of replacing them, this count and
    // the next would be too high.
    EXPECT_EQ(items.count(QStringLiteral("Atom ")), int(std::size(expectedLines)) + 1) << items.toStdString();
    EXPECT_EQ(items.count(QStringLiteral("iTunMOVI")), 1);

    // Types and values as a second reader sees them; the one cover is a PNG of the first artwork.
    const QString script = QStringLiteral(
        "import json,sys,mutagen.mp4\n"
        "t=mutagen.mp4.MP4(sys.argv[1]).tags\n"
        "c=t['covr']\n"
        "movi=t['----:com.apple.iTunes:iTunMOVI'][0].decode()\n"
        "print(json.dumps({'covers':len(c),'png':c[0].imageformat==mutagen.mp4.MP4Cover.FORMAT_PNG,"
        "'size':list(__import__('struct').unpack('>II',bytes(c[0])[16:24])),"
        "'stik':t['stik'][0],'tvsn':t['tvsn'][0],'plID':t['plID'][0],'cpil':t['cpil'],'trkn':t['trkn'][0],"
        "'movi':['<string>A1</string>' in movi,'<key>studio</key>' in movi]}))\n");
    // A missing tag raises KeyError in the script, so the exit code fails and the Python trace is
    // shown. The cover's size comes from bytes 16 to 23 of the PNG, where the header keeps width
    // and height as two big-endian 32-bit numbers.
    const vltest::ProcessResult mutagen = vltest::run(QStringLiteral("/usr/bin/python3"), {"-c", script, m_movie});
    ASSERT_EQ(mutagen.exitCode, 0) << mutagen.err.toStdString();
    const QJsonObject seen = QJsonDocument::fromJson(mutagen.out).object();
    EXPECT_EQ(seen.value("covers").toInt(), 1);
    EXPECT_TRUE(seen.value("png").toBool());
    // 60 by 90 is the first artwork; the second would give 30 by 30.
    EXPECT_EQ(seen.value("size").toArray(), (QJsonArray{60, 90}));
    EXPECT_EQ(seen.value("stik").toInt(), 10);
    EXPECT_EQ(seen.value("tvsn").toInt(), 2);
    // toInteger keeps all 64 bits; toInt would return its default of 0 for a number this large.
    EXPECT_EQ(seen.value("plID").toInteger(), 9876543210LL);
    EXPECT_TRUE(seen.value("cpil").toBool());
    EXPECT_EQ(seen.value("trkn").toArray(), (QJsonArray{3, 12}));
    // The first flag shows that an actor's name reached the property list, the second that the
    // studio key is in it.
    EXPECT_EQ(seen.value("movi").toArray(), (QJsonArray{true, true}));

    // With -s exiftool prints tag names padded to a fixed width, so the runs of spaces in these
    // texts must stay as they are. -G1 puts a group name in front, which is why the lines are
    // searched for and not compared whole. Lists come out joined, so the two actors read "A1, A2".
    const QString exif = QString::fromUtf8(vltest::run(QStringLiteral("exiftool"), {"-a", "-G1", "-s", m_movie}).out);
    for (const char *line : {"ContentRating                   : us-tv|TV-14|500|", "Cast                            : A1, A2",
                             "Directors                       : D1", "Studio                          : Studio",
                             "TVEpisode                       : 5", "AppleStoreCatalogID             : 123456"})
        EXPECT_TRUE(exif.contains(QString::fromLatin1(line))) << line;

    // The record reads back as written.
    const QJsonObject read = toolJson({"tags", m_movie});
    // Artworks and the two date fields come back in another form than they were given, so they are
    // left to the checks after the loop.
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() == QLatin1String("artworks") || it.key().endsWith(QLatin1String("Date")))
            continue;
        // A key the tool did not return is undefined, which equals none of the record's values, so
        // a lost item fails here too.
        EXPECT_EQ(read.value(it.key()), it.value()) << it.key().toStdString();
    }
    // The time of 10:00 in the file is not passed on: the day is read back at 00:00:00. Only the
    // start is compared, which leaves open what follows the seconds.
    EXPECT_TRUE(read.value("releaseDate").toString().startsWith("2019-05-01T00:00:00"));
    EXPECT_TRUE(read.value("purchaseDate").toString().startsWith("2020-02-03T00:00:00"));
    // Artworks are written from file paths but read back as sizes, and only the first of the two
    // was stored.
    EXPECT_EQ(read.value("artworks").toArray(), (QJsonArray{QJsonObject{{"width", 60}, {"height", 90}}}));
}

TEST_F(TagFile, EmptyAndZeroValuesRemoveItemsAndUnknownItemsSurvive)
{
    // Items the writer does not know, added by another tagger.
    const QString script = QStringLiteral(
        "import sys,mutagen.mp4\n"
        "f=mutagen.mp4.MP4(sys.argv[1])\n"
        "f.tags['tmpo']=[120]\n"
        "f.tags['----:com.apple.iTunes:iTunSMPB']=[b'gapless info']\n"
        "f.tags['covr']=[mutagen.mp4.MP4Cover(open(sys.argv[2],'rb').read())]*2\n"
        "f.save()\n");
    // tmpo and iTunSMPB stand for items that must outlive both writes below. The same picture is
    // stored twice, so that the file starts with more covers than the tool writes.
    const vltest::ProcessResult tagged = vltest::run(
        QStringLiteral("/usr/bin/python3"), {"-c", script, m_movie, image("cover.png", "color=green:size=20x20")});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err.toStdString();
    // This write puts in the name, rating, kind and actors that the next one takes away. Without
    // it the checks for their absence would pass on a file that never had them.
    toolJson({"write-tags", m_movie,
              writeJson({{"name", "X"}, {"contentRating", 300}, {"videoKind", 9}, {"actors", QJsonArray{"A"}}})});
    QString items = atomicParsley(m_movie);
    ASSERT_TRUE(items.contains("iTunEXTC"));
    // The file's two covers were read as the record's artworks; one is written.
    EXPECT_TRUE(items.contains("Atom \"covr\" contains: 1 piece of artwork")) << items.toStdString();

    // The cases differ on purpose. An empty name removes its item, but an empty iTunesAccount is
    // stored as empty text. Track 0 of 12 is kept because the count is not zero, and videoKind 0
    // still leaves a stik item. An hd of 3 and a contentRating of 2147483647 leave no item, and
    // null clears actors and artworks.
    toolJson({"write-tags", m_movie,
              writeJson({{"name", ""}, {"iTunesAccount", ""}, {"trackNumber", 0}, {"trackCount", 12}, {"hd", 3},
                         {"videoKind", 0}, {"podcast", false}, {"contentRating", 2147483647}, {"actors", QJsonValue()},
                         {"studio", "Studio"}, {"artworks", QJsonValue()}})});
    items = atomicParsley(m_movie);
    EXPECT_FALSE(items.contains(QString::fromUtf8("\u00a9nam"))) << items.toStdString();
    // The line break directly after the colon and space is what shows the value to be empty.
    EXPECT_TRUE(items.contains("Atom \"apID\" contains: \n")) << items.toStdString();
    EXPECT_TRUE(items.contains("Atom \"trkn\" contains: 0 of 12"));
    EXPECT_FALSE(items.contains("hdvd"));
    EXPECT_TRUE(items.contains("Atom \"stik\""));
    EXPECT_FALSE(items.contains("pcst"));
    EXPECT_FALSE(items.contains("iTunEXTC"));
    // The studio given in the same record does not bring about an iTunMOVI item once the actors
    // are gone.
    EXPECT_FALSE(items.contains("iTunMOVI"));
    EXPECT_FALSE(items.contains("covr"));
    EXPECT_TRUE(items.contains("Atom \"tmpo\" contains: 120"));
    EXPECT_TRUE(items.contains("[com.apple.iTunes;iTunSMPB] contains: gapless info"));
    // Runs the whole file through ffmpeg, to show that it can still be opened and read after three
    // rewrites by two taggers.
    EXPECT_EQ(vltest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", m_movie, "-f", "null", "-"}).exitCode, 0);
}

// AtomicParsley leaves moov in front of mdat with little padding; a tag write
// that grows moov must not overwrite the media behind it.
TEST_F(TagFile, GrowingTagsBeforeTheMediaKeepsTheMedia)
{
    // AtomicParsley rewrites the movie itself here, which gives the layout this test needs, so the
    // digest must be taken after it.
    ASSERT_EQ(vltest::run(QStringLiteral("AtomicParsley"), {m_movie, "--overWrite", "--title", "Old"}).exitCode, 0);
    const QByteArray mediaBefore = mediaDigest(m_movie);
    // Two failed ffmpeg runs could both give empty output and compare equal; this rules that out.
    ASSERT_FALSE(mediaBefore.isEmpty());
    // The text alone needs 600 more bytes in moov.
    toolJson({"write-tags", m_movie, writeJson({{"longDescription", QString(600, QLatin1Char('x'))}})});
    EXPECT_EQ(mediaDigest(m_movie), mediaBefore);
    // The record did not mention the name, so the write has to leave it as it was.
    EXPECT_EQ(toolJson({"tags", m_movie}).value("name").toString(), QStringLiteral("Old"));
}

TEST_F(TagFile, FFmpegAndMatroskaTagsReadBack)
{
    // ffmpeg cannot write to the file it reads, so the tagged movie is a copy. Its metadata names
    // differ from the tool's: synopsis is to come back as longDescription, description as
    // shortDescription, and the single text 3/12 as trackNumber 3 and trackCount 12.
    const QString tagged = m_dir.path(QStringLiteral("tagged.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-i", m_movie, "-c", "copy", "-metadata", "title=A", "-metadata", "synopsis=L",
                                "-metadata", "description=S", "-metadata", "show=Sh", "-metadata", "episode_id=E1",
                                "-metadata", "network=N", "-metadata", "media_type=10", "-metadata", "hd_video=2",
                                "-metadata", "track=3/12", "-metadata", "gapless_playback=1", "-metadata",
                                "date=2018-03-04", "-metadata", "album_artist=AA",
                                "-metadata", "compilation=1", "-metadata", "episode_sort=7", "-metadata",
                                "season_number=4", tagged}));
    QJsonObject read = toolJson({"tags", tagged});
    // encodingTool was not set above: the muxer writes its own name and version, so this value
    // changes with the FFmpeg that the ffmpeg program uses.
    const QJsonObject expected{{"name", "A"}, {"longDescription", "L"}, {"shortDescription", "S"}, {"show", "Sh"},
                               {"episodeID", "E1"}, {"tvNetwork", "N"}, {"videoKind", 10}, {"hd", 2},
                               {"trackNumber", 3}, {"trackCount", 12}, {"gapless", true}, {"albumArtist", "AA"},
                               {"compilation", true}, {"episodeNumber", 7}, {"seasonNumber", 4},
                               {"encodingTool", "Lavf59.27.100"}};
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(read.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_TRUE(read.value("releaseDate").toString().startsWith("2018-03-04T00:00:00"));

    // The skip returns from the test here, after the MP4 checks have run.
    if (!vltest::haveProgram(QStringLiteral("mkvmerge")))
        GTEST_SKIP() << "mkvmerge is missing";
    const QString tags = m_dir.path(QStringLiteral("tags.xml"));
    QFile xml(tags);
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    // The target level gives a tag its meaning: 50 is the film, 60 the season, 70 the collection.
    // TITLE appears at both 50 and 70 and must end up as name and as show, and PART_NUMBER at
    // level 60 is the season number.
    xml.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<Tags>
  <Tag><Targets><TargetTypeValue>50</TargetTypeValue><TargetType>MOVIE</TargetType></Targets>
    <Simple><Name>TITLE</Name><String>Matroska Film</String></Simple>
    <Simple><Name>DATE_RELEASED</Name><String>2018-03-04</String></Simple>
    <Simple><Name>SYNOPSIS</Name><String>Long text</String></Simple></Tag>
  <Tag><Targets><TargetTypeValue>60</TargetTypeValue><TargetType>SEASON</TargetType></Targets>
    <Simple><Name>PART_NUMBER</Name><String>4</String></Simple></Tag>
  <Tag><Targets><TargetTypeValue>70</TargetTypeValue><TargetType>COLLECTION</TargetType></Targets>
    <Simple><Name>TITLE</Name><String>The Show</String></Simple></Tag>
</Tags>
)");
    // Closing flushes the buffered text; mkvmerge could otherwise find the file incomplete.
    xml.close();
    const QString mkv = m_dir.path(QStringLiteral("tagged.mkv"));
    const vltest::ProcessResult merged =
        vltest::run(QStringLiteral("mkvmerge"), {"-q", "-o", mkv, "--global-tags", tags, m_movie});
    // mkvmerge exits with 1 for warnings and 2 for errors, and prints its messages to standard
    // output.
    ASSERT_LE(merged.exitCode, 1) << merged.out.toStdString();
    read = toolJson({"tags", mkv});
    EXPECT_EQ(read.value("name").toString(), QStringLiteral("Matroska Film"));
    EXPECT_EQ(read.value("longDescription").toString(), QStringLiteral("Long text"));
    EXPECT_EQ(read.value("seasonNumber").toInt(), 4);
    EXPECT_EQ(read.value("show").toString(), QStringLiteral("The Show"));
    EXPECT_TRUE(read.value("releaseDate").toString().startsWith("2018-03-04T00:00:00"));
}
