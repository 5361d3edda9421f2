#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

namespace updatetest {

// A tmpfs of `bytes` mounted on the folder `path` (made if missing) while
// alive, to run out of space on purpose; mounted() is false where mounting is
// not allowed.
class SmallDisk {
public:
    SmallDisk(const QString &path, qint64 bytes) : m_path(path)
    {
        m_mounted = QDir().mkpath(path)
            && vltest::run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                     QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), path})
                       .exitCode
                == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            vltest::run(QStringLiteral("umount"), {m_path});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

// The types of the file's top-level boxes, in file order.
inline QStringList topLevelBoxes(const QString &path)
{
    QStringList types;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return types;
    qint64 offset = 0;
    const qint64 size = file.size();
    while (offset + 8 <= size) {
        file.seek(offset);
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            break;
        quint64 boxSize = (quint64(uchar(header[0])) << 24) | (quint64(uchar(header[1])) << 16)
            | (quint64(uchar(header[2])) << 8) | quint64(uchar(header[3]));
        types.append(QString::fromLatin1(header.mid(4, 4)));
        if (boxSize == 1 && header.size() == 16) {
            boxSize = 0;
            for (int i = 8; i < 16; ++i)
                boxSize = (boxSize << 8) | uchar(header[i]);
        } else if (boxSize == 0) {
            break;
        }
        if (boxSize < 8)
            break;
        offset += qint64(boxSize);
    }
    return types;
}

// The byte offset of the first top-level box of that type, or -1.
inline qint64 topLevelBoxOffset(const QString &path, const QByteArray &type)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 offset = 0;
    while (offset + 8 <= file.size()) {
        file.seek(offset);
        const QByteArray header = file.read(8);
        if (header.mid(4, 4) == type)
            return offset;
        const quint64 boxSize = (quint64(uchar(header[0])) << 24) | (quint64(uchar(header[1])) << 16)
            | (quint64(uchar(header[2])) << 8) | quint64(uchar(header[3]));
        if (boxSize < 8)
            return -1;
        offset += qint64(boxSize);
    }
    return -1;
}

// The packet checksums of the first video stream and the audio streams
// (ffmpeg framemd5 with stream copy) as one text, without the header
// comments; chapter tracks do not count.
inline std::string packetChecksums(const QString &path)
{
    const vltest::ProcessResult result = vltest::run(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                   QStringLiteral("-map"), QStringLiteral("0:v:0?"), QStringLiteral("-map"), QStringLiteral("0:a?"),
                                   QStringLiteral("-c"), QStringLiteral("copy"),
                                   QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")});
    QStringList lines;
    for (const QByteArray &line : result.out.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            lines.append(QString::fromLatin1(line));
    }
    return lines.join(QLatin1Char('\n')).toStdString();
}

// A short MP4 with H.264 video (4:2:0, which a conversion copies) and AAC
// audio, moov after mdat. Made once for every test that asks for the same
// and copied to `path`.
inline bool makeMovie(const QString &path, int seconds = 2, const QString &size = QStringLiteral("64x48"),
                      int rate = 10)
{
    return vltest::ffmpegShared({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(size).arg(rate).arg(seconds),
                                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("sine=duration=%1:sample_rate=8000").arg(seconds), QStringLiteral("-c:v"),
                                QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                                QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("16k"), QStringLiteral("-shortest")},
                                QFileInfo(path).suffix(), path);
}

} // namespace updatetest
