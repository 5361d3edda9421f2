#pragma once

// Media files made with FFmpeg for the movie and track tests, and the
// helpers that read boxes out of them independently of the framework.
#include "TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace vltest::fixtures {

// H.264 High 480x360 with SAR 4:3, AAC mono (French), AC-3 5.1 448 kbit/s
// (not default, so disabled), mov_text (German): one second, as .m4v. Made
// once for every test (the subtitle comes inline, so the making is the same
// in every test) and copied to `path`.
inline bool makeFourTrackMovie(const QString &path)
{
    const QString subtitle = QStringLiteral("data:text/plain;base64,")
                             + QString::fromLatin1(QByteArray("1\n00:00:00,000 --> 00:00:00,800\nHallo Welt\n").toBase64());
    return ffmpegShared({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc=s=480x360:d=1:r=25"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                         QStringLiteral("-i"), QStringLiteral("sine=d=1:sample_rate=48000"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=d=1:sample_rate=48000,aformat=channel_layouts=5.1"), QStringLiteral("-f"),
                         QStringLiteral("srt"), QStringLiteral("-i"), subtitle, QStringLiteral("-map"), QStringLiteral("0"),
                         QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-map"), QStringLiteral("2"),
                         QStringLiteral("-map"), QStringLiteral("3"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                         QStringLiteral("-profile:v"), QStringLiteral("high"), QStringLiteral("-pix_fmt"),
                         QStringLiteral("yuv420p"), QStringLiteral("-vf"), QStringLiteral("setsar=4/3"),
                         QStringLiteral("-c:a:0"), QStringLiteral("aac"), QStringLiteral("-c:a:1"), QStringLiteral("ac3"),
                         QStringLiteral("-b:a:1"), QStringLiteral("448k"), QStringLiteral("-c:s"),
                         QStringLiteral("mov_text"), QStringLiteral("-metadata:s:a:0"), QStringLiteral("language=fra"),
                         QStringLiteral("-metadata:s:s:0"), QStringLiteral("language=deu"),
                         QStringLiteral("-disposition:a:1"), QStringLiteral("0")},
                        QStringLiteral("m4v"), path);
}

// The payload of the first box of `type` found in the file's bytes (a plain
// byte search: fine for the small files made here).
inline QByteArray firstBoxPayload(const QString &path, const char *type)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf(type);
    if (at < 4)
        return {};
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData() + at - 4);
    const uint32_t size = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (size < 8 || at - 4 + qsizetype(size) > bytes.size())
        return {};
    return bytes.mid(at + 4, size - 8);
}

} // namespace vltest::fixtures
