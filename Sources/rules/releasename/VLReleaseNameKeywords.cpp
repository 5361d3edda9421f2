#include "rules/releasename/VLReleaseNameKeywords.h"

#include <QHash>
#include <QSet>

namespace {

using Cat = VLReleaseNameCategory;

struct Entry {
    Cat category;
    bool weak;
    const char *words;
};

const Entry kEntries[] = {
    {Cat::AnimeSeasonPrefix, false, "SAISON SEASON SERIES"},
    {Cat::AnimeType, false, "GEKIJOUBAN NCED NCOP OAD OAV ONA OVA SPECIALS"},
    {Cat::AnimeType, true, "ED ENDING MOVIE OP OPENING PREVIEW PV SP SPECIAL TV"},
    // "RAW" is also a word of titles ("WWE Monday Night Raw").
    {Cat::Subtitles, true, "RAW"},
    {Cat::AudioTerm, false,
     "2.0CH 2CH 5.1 5.1CH 7.1 DTS DTS-ES DTS5.1 DTS-HD DTS-HDMA DTS-HD.MA DTS-X TRUEHD TRUEHD5.1 TRUEHD7.1 ATMOS AAC AACX2 "
     "AACX3 AACX4 AAC2.0 AAC5.1 AC3 AC-3 EAC3 E-AC-3 DD DD2.0 DD5.1 DDP DDP2.0 DDP5.1 DDP7.1 DD+ FLAC FLACX2 FLACX3 "
     "FLACX4 LOSSLESS MP3 OGG OPUS VORBIS DUALAUDIO DUAL.AUDIO LPCM PCM"},
    {Cat::DeviceCompatibility, false, "IPAD3 IPHONE5 IPOD PS3 XBOX XBOX360 ANDROID"},
    {Cat::EpisodePrefix, false, "EP EPS EPISODE EPISODES CAPITULO EPISODIO FOLGE"},
    {Cat::FileExtension, false, "3GP AVI DIVX FLV M2TS M4V MKV MOV MP4 MPG OGM RM RMVB TS WEBM WMV"},
    {Cat::Language, false,
     "ENG ENGLISH ESPANOL JAP JPN JAPANESE PT-BR SPANISH VOSTFR ITA ITALIAN GER GERMAN FRENCH FRE RUS RUSSIAN CHS CHT "
     "CHINESE KOR KOREAN POR PORTUGUESE ARA ARABIC"},
    {Cat::Other, false,
     "REMASTER REMASTERED UNCENSORED UNCUT VFR WIDESCREEN WS PROPER REPACK RERIP INTERNAL LIMITED EXTENDED READNFO "
     "NFOFIX DIRFIX CONVERT HC"},
    {Cat::ReleaseInformation, false, "BATCH COMPLETE PATCH REMUX"},
    {Cat::Source, false,
     "BD BDRIP BLURAY BLU-RAY BDREMUX BRRIP DVD DVD5 DVD9 DVD-R2J DVDRIP DVD-RIP R2DVD R2J R2JDVD R2JDVDRIP HDTV "
     "HDTVRIP PDTV SDTV TVRIP TV-RIP WEBCAST WEBRIP WEB-RIP WEB-DL WEBDL WEB AMZN NF DSNP HMAX ATVP HULU CR VHSRIP LDRIP "
     "UHD-BD UHDBD UHD.BLURAY UHD.BD UHD.BDRIP"},
    {Cat::Subtitles, false, "ASS BIG5 DUB DUBBED HARDSUB HARDSUBS SOFTSUB SOFTSUBS SUB SUBBED SUBTITLED MULTISUB "
                            "MULTI-SUB MULTISUBS MULTI-SUBS MULTIPLE.SUBTITLE MULTIPLE.SUBTITLES SUBS"},
    {Cat::VideoTerm, false,
     "23.976FPS 24FPS 25FPS 29.97FPS 30FPS 50FPS 60FPS 120FPS 8BIT 8-BIT 10BIT 10BITS 10-BIT 10-BITS 12BIT HI10 HI10P "
     "HI444 HI444P HI444PP H264 H265 H.264 H.265 X264 X265 X.264 X.265 AVC HEVC HEVC2 DIVX5 DIVX6 XVID AV1 VP9 "
     "MPEG2 MPEG-2 HDR HDR10 HDR10+ DV DOVI SDR HQ LQ HD SD 3D"},
    {Cat::VolumePrefix, false, "VOL VOLUME VOLUMES"},
};

const QHash<QString, VLReleaseNameKeywords::Keyword> &table()
{
    static const QHash<QString, VLReleaseNameKeywords::Keyword> keywords = [] {
        QHash<QString, VLReleaseNameKeywords::Keyword> result;
        for (const Entry &entry : kEntries)
            for (const QString &word : QString::fromLatin1(entry.words).split(QLatin1Char(' ')))
                result.insert(VLReleaseNameKeywords::normalized(word), {entry.category, entry.weak});
        return result;
    }();
    return keywords;
}

} // namespace

QString VLReleaseNameKeywords::normalized(const QString &word)
{
    QString result = word.toUpper();
    for (QChar &c : result)
        if (c == QLatin1Char('_') || c == QLatin1Char('.'))
            c = QLatin1Char(' ');
    return result;
}

std::optional<VLReleaseNameKeywords::Keyword> VLReleaseNameKeywords::find(const QString &word)
{
    const auto &keywords = table();
    const auto it = keywords.constFind(normalized(word));
    if (it == keywords.constEnd())
        return std::nullopt;
    return it.value();
}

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
