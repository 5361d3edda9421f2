/*
 * Answers whether a word of a release name is a known keyword, and with which category and
 * restrictions. The words stand in a compact list per category and use, which the first lookup
 * expands into a hash shared by all later ones. Stored words and looked-up words pass through the
 * same normalisation, so both sides agree on case and separators. Two-letter language codes are
 * kept apart in a set of their own, so find does not report them by that set.
 */
#include "rules/releasename/VLReleaseNameKeywords.h"

#include <QHash>
#include <QSet>

namespace {

using Cat = VLReleaseNameCategory;

// How freely a word may be taken as a keyword. Strong sets none of the flags of Keyword; the other
// three set one flag each, so a word has a single restriction at most.
enum Use { Strong, Weak, TitleWord, Bound };

struct Entry {
    Cat category;
    Use use;
    const char *words;
};

// Words are parted by exactly one blank: split keeps empty parts, so two blanks in a row would
// store an empty keyword. A keyword of several words is therefore written with full stops, as in
// "DUAL.AUDIO", which normalisation turns into "DUAL AUDIO".
const Entry kEntries[] = {
    {Cat::AnimeSeasonPrefix, Strong, "SAISON SEASON SEASONS SERIES STAFFEL TEMPORADA STAGIONE SEIZOEN"},
    {Cat::AnimeType, Strong, "GEKIJOUBAN NCED NCOP OAD OAV ONA OVA"},
    {Cat::AnimeType, TitleWord, "SPECIALS"},
    {Cat::AnimeType, Weak, "ED ENDING MOVIE OP OPENING PREVIEW PV SP SPECIAL TV"},
    // "RAW" is also a word of titles ("WWE Monday Night Raw").
    {Cat::Subtitles, Weak, "RAW"},
    // Chinese fan-subs mark simplified-character subtitles so.
    {Cat::Subtitles, Weak, "GB"},
    {Cat::AudioTerm, Strong,
     "2.0 2.0CH 2CH 5.1 5.1CH 6CH 7.1 7.1CH 8CH DTS DTS-ES DTS5.1 DTS-HD DTS-HDMA DTS-HD.MA DTS-HD.MA5.1 DTS-HD.MA7.1 "
     "DTS-X TRUEHD TRUEHD5.1 TRUEHD7.1 AAC AACX2 AACX3 AACX4 AAC2.0 AAC5.1 AC3 AC-3 EAC3 E-AC-3 DD DD2.0 DD5.1 DDP "
     "DDP2.0 DDP5.1 DDP7.1 DD+ FLAC FLACX2 FLACX3 FLACX4 LOSSLESS MP3 OGG VORBIS DUALAUDIO DUAL.AUDIO DUAL-AUDIO "
     "MULTI.AUDIO MULTI-AUDIO LPCM PCM"},
    {Cat::AudioTerm, TitleWord, "ATMOS OPUS"},
    {Cat::DeviceCompatibility, Strong, "IPAD3 IPHONE5 IPOD PS3 XBOX XBOX360 ANDROID"},
    {Cat::EpisodePrefix, Strong, "EP EPS EPISODE EPISODES CAPITULO EPISODIO FOLGE"},
    {Cat::FileExtension, Strong, "3GP AVI DIVX FLV ISO M2TS M4V MKV MOV MP4 MPG OGM RM RMVB TS WEBM WMV"},
    {Cat::Language, Strong,
     "ENG ESPANOL JAP JPN PT-BR VOSTFR ITA GER FRE RUS CHS CHT KOR POR ARA SPA NORDIC MULTI"},
    {Cat::Language, TitleWord,
     "ENGLISH SPANISH JAPANESE ITALIAN GERMAN FRENCH RUSSIAN CHINESE KOREAN PORTUGUESE ARABIC"},
    {Cat::Other, Strong,
     "REMASTER UNCENSORED VFR WIDESCREEN WS REPACK RERIP READNFO NFOFIX DIRFIX HC UNRATED IMAX "
     "DIRECTORS.CUT DIRECTOR'S.CUT EXTENDED.CUT THEATRICAL.CUT UNCUT NTSC PAL"},
    {Cat::Other, TitleWord, "REMASTERED PROPER INTERNAL LIMITED EXTENDED CONVERT THEATRICAL"},
    {Cat::ReleaseInformation, Strong, "BATCH REMUX"},
    {Cat::ReleaseInformation, TitleWord, "COMPLETE PATCH"},
    {Cat::Source, Strong,
     "BD BDRIP BLURAY BLU-RAY BDREMUX BRRIP DVD DVD5 DVD9 DVD-R2J DVDRIP DVD-RIP R2DVD R2J R2JDVD R2JDVDRIP HDTV "
     "HDTVRIP PDTV SDTV TVRIP TV-RIP WEBCAST WEBRIP WEB-RIP WEB-DL WEBDL AMZN NF DSNP HMAX ATVP HULU CR VHSRIP LDRIP "
     "UHD-BD UHDBD UHD.BLURAY UHD.BD UHD.BDRIP HDRIP DVDSCR HDCAM PCOK PMTP PMNT CRAV HTSR"},
    {Cat::Source, TitleWord, "WEB"},
    // Streaming services whose tags are also words ("Mad Max", "It"): only
    // beside other release information.
    {Cat::Source, Bound, "MAX IP IT"},
    {Cat::Subtitles, Strong, "ASS BIG5 HARDSUB HARDSUBS SOFTSUB SOFTSUBS SUB SUBTITLED MULTISUB MULTI-SUB MULTISUBS "
                             "MULTI-SUBS MULTIPLE.SUBTITLE MULTIPLE.SUBTITLES SUBS"},
    {Cat::Subtitles, TitleWord, "DUB DUBBED SUBBED"},
    {Cat::VideoTerm, Strong,
     "23.976FPS 24FPS 25FPS 29.97FPS 30FPS 50FPS 60FPS 120FPS 8BIT 8-BIT 10BIT 10BITS 10-BIT 10-BITS 12BIT HI10 HI10P "
     "HI444 HI444P HI444PP H264 H265 H.264 H.265 X264 X265 X.264 X.265 AVC HEVC HEVC2 DIVX5 DIVX6 XVID AV1 VP9 "
     "MPEG2 MPEG-2 HDR HDR10 HDR10+ DOVI SDR 3D"},
    {Cat::VideoTerm, TitleWord, "DV HQ LQ HD SD"},
    {Cat::VolumePrefix, Strong, "VOL VOLUME VOLUMES"},
};

const QHash<QString, VLReleaseNameKeywords::Keyword> &table()
{
    // Built once, on the first call; the language makes that initialisation safe when several
    // threads arrive together, and the hash is constant afterwards.
    static const QHash<QString, VLReleaseNameKeywords::Keyword> keywords = [] {
        QHash<QString, VLReleaseNameKeywords::Keyword> result;
        // A word listed twice keeps the category and use of its last entry, since insert replaces
        // an equal key. Mind the order when the same word is added under another category.
        for (const Entry &entry : kEntries)
            for (const QString &word : QString::fromLatin1(entry.words).split(QLatin1Char(' ')))
                result.insert(VLReleaseNameKeywords::normalized(word),
                              {entry.category, entry.use == Weak, entry.use == TitleWord, entry.use == Bound});
        return result;
    }();
    return keywords;
}

} // namespace

// "Dual_Audio" and "dual.audio" both give "DUAL AUDIO". Hyphens stay, which is why "WEB-DL" and
// "WEBDL" are separate entries in the table.
QString VLReleaseNameKeywords::normalized(const QString &word)
{
    QString result = word.toUpper();
    for (QChar &c : result)
        if (c == QLatin1Char('_') || c == QLatin1Char('.'))
            c = QLatin1Char(' ');
    return result;
}

// The whole word has to match; "x264-GRP" is not found although "X264" is. Callers split such
// words first.
std::optional<VLReleaseNameKeywords::Keyword> VLReleaseNameKeywords::find(const QString &word)
{
    const auto &keywords = table();
    const auto it = keywords.constFind(normalized(word));
    if (it == keywords.constEnd())
        return std::nullopt;
    return it.value();
}

// The length is compared first, which spares longer words the conversion and the lookup.
bool VLReleaseNameKeywords::isLanguageCode(const QString &word)
{
    static const QSet<QString> codes = [] {
        QSet<QString> result;
        for (const QString &code : QStringLiteral("AR CS DA DE EL EN ES FI FR HE HU IT JA JP KO NL NO PL PT RU SV TR ZH")
                                       .split(QLatin1Char(' ')))
            result.insert(code);
        return result;
    }();
    return word.size() == 2 && codes.contains(word.toUpper());
}
