#pragma once

// The saved lists' launch through the files, as the tests of the list's
// choice and of its owners meet it: lists and stamps made by hand, and a
// state folder and kept folder of their own.

#include "core/controller/VLKeptListFolder.h"
#include "core/controller/VLSavedListRecords.h"
#include "core/controller/VLSavedVideoList.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace {


VLSavedListStamp stampOf(const QString &machine, qint64 pid, qint64 generation, qint64 written = 1000,
                         const QMap<QString, qint64> &basis = {}, bool blind = false)
{
    VLSavedListStamp stamp;
    stamp.machine = machine;
    stamp.pid = pid;
    stamp.started = 1;
    stamp.generation = generation;
    stamp.written = written;
    stamp.basis = basis;
    stamp.blind = blind;
    return stamp;
}

// A saved entry of the video at `file` with `title`.
QCborMap entryOf(const QString &file, const QString &title)
{
    VLArchive archive(QStringLiteral("VLVideo"), 1);
    archive.setUrl(QStringLiteral("fileURL"), QUrl::fromLocalFile(file));
    archive.setString(QStringLiteral("title"), title);
    return archive.map();
}

QCborMap listOf(const QList<QCborMap> &entries)
{
    QCborArray videos;
    for (const QCborMap &entry : entries)
        videos.append(entry);
    return QCborMap{{QStringLiteral("videos"), videos}};
}

QStringList titlesOf(const QCborMap &state)
{
    QStringList titles;
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray())
        titles.append(VLArchive::fromMap(entry.toMap()).stringValue(QStringLiteral("title")));
    return titles;
}

// The launch reads every list where it may be and restores the newest,
// through the files: the state folder's list, a save's temporary written
// whole, one cut short, and copies kept in the user's folder.
class SavedListLaunchTest : public testing::Test {
protected:
    QString listPath() const { return dir.path("state/vidlore/videos.cbor"); }
    QString keptRoot() const { return dir.path("tmp"); }
    QString keptFolder() const { return keptRoot() + QStringLiteral("/vidlore-%1").arg(::geteuid()); }
    QString keptCopy() const { return keptFolder() + QLatin1Char('/') + VLKeptListFolder::keptName(listPath()); }

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(dir.path("state/vidlore")));
        ASSERT_TRUE(QDir().mkpath(keptFolder()));
        ASSERT_TRUE(QFile::setPermissions(keptFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    // Launches a list that saves `next`; the launch as the program has it.
    VLSavedVideoList::Launch launch(VLSavedVideoList &list)
    {
        list.setKeptFolderRoot(keptRoot());
        std::optional<VLSavedVideoList::Launch> launched;
        list.loadAtLaunch(std::chrono::seconds(30), [&](const VLSavedVideoList::Launch &read) { launched = read; });
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the launch's lists to be read"), [&] { return launched.has_value(); }));
        return launched.value_or(VLSavedVideoList::Launch{});
    }
    QStringList folderFiles() const { return QDir(dir.path("state/vidlore")).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }
    QStringList keptFiles() const { return QDir(keptFolder()).entryList(QDir::Files, QDir::Name); }
    // The titles of the lists set aside at or before `launched`.
    static QStringList setAsideTitles(const VLSavedVideoList::Launch &launched)
    {
        QStringList titles;
        for (const VLSavedVideoList::SetAside &aside : launched.setAside) {
            QFile file(aside.path);
            if (file.open(QIODevice::ReadOnly))
                titles += titlesOf(VLSavedListRecords::decode(file.readAll()).state);
        }
        return titles;
    }

    vltest::TempDir dir;
    const VLSavedListStamp a5 = stampOf(QStringLiteral("m1"), 10, 5);
    const QCborMap x = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X"));
    const QCborMap xEdited = entryOf(QStringLiteral("/v/X.mkv"), QStringLiteral("X edited"));
    const QCborMap y = entryOf(QStringLiteral("/v/Y.mkv"), QStringLiteral("Y"));
};

} // namespace
