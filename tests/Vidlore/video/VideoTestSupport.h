#pragma once

#include "TestSupport.h"

#include "core/video/VLVideo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>

// A home of the test's own (Trash, videos folder, state) and a helper that
// makes small movies with FFmpeg's lavfi sources.
class VideoFixture : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            m_savedEnvironment[name] = qgetenv(name);
        const QString home = m_home.root();
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
        qputenv("XDG_STATE_HOME", QFile::encodeName(home + QStringLiteral("/.local/state")));
    }

    void TearDown() override
    {
        for (const auto &[name, value] : m_savedEnvironment) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    QString path(const QString &name) const { return m_dir.path(name); }

    // A movie of `seconds` with H.264 video (64x48) and AAC audio, at `name`
    // in the test's folder (sub-folders are made): made once for every test
    // that asks for the same, and copied.
    QString makeMovie(const QString &name, int seconds = 1, const QStringList &extra = {}) const
    {
        const QString file = path(name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        const QString duration = QString::number(seconds);
        const QStringList arguments = QStringList{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=" + duration,
                                                  "-f", "lavfi", "-i", "sine=duration=" + duration,
                                                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                                  "-c:a", "aac", "-shortest"}
            + extra;
        return vltest::ffmpegShared(arguments, QFileInfo(file).suffix(), file) ? file : QString();
    }

    QString writeFile(const QString &name, const QByteArray &content) const
    {
        const QString file = path(name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return file;
    }

    // Opens a video and lets its loading end (the rules hop to the main
    // thread); nullptr when it does not open.
    static std::shared_ptr<VLVideo> openVideo(const QString &file, VLError *error = nullptr)
    {
        const auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(file), error);
        if (video) {
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
        }
        return video;
    }

    static QByteArray srt(const QString &text)
    {
        return QStringLiteral("1\n00:00:00,100 --> 00:00:00,900\n%1\n\n").arg(text).toUtf8();
    }

    vltest::TempDir m_home;
    vltest::TempDir m_dir;

private:
    std::map<const char *, QByteArray> m_savedEnvironment;
};
