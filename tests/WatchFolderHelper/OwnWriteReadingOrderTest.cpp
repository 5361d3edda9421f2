// The helper tells the application's own outputs from new videos by reading
// the file, then the application's record of its writes. The application
// records an output before the output takes its name; where it cannot rename
// without replacing (exFAT) it first claims the name with an empty file of
// its own and renames the output over that claim. Whenever the output comes
// over the claim while the helper looks at the name, the helper must not
// take the output for a new video.
#include "HelperSession.h"
#include "StoppedCalls.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using vltest::HelperSession;
using vltest::StandInApplication;

namespace {

QString readingOrderURI(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

// The helper is stopped after each of its looks at the name (a stat of it,
// however its code reaches one), and the output is renamed over the claim
// after the first look, the second, and so on, past a whole look of a rescan:
// each moment at which the name can change under the helper. At none of them
// is the output handed over.
TEST(WatchFolderReadingOrder, AnOutputRenamedOverItsClaimAtAnyLookIsTheApplicationsOwn)
{
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    HelperSession::Options options;
    options.settleSeconds = 0.5;
    options.rescanIntervalMs = 500;
    HelperSession session(options);
    // No mark is kept on these files: the record stands in for it, as on an
    // exFAT drive.
    const QString folder = session.path(QStringLiteral("Videos"));
    ASSERT_TRUE(QDir().mkpath(folder));
    StandInApplication application(session.address());
    QProcessEnvironment choose;
    choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), folder);
    ASSERT_TRUE(session.startHelper(choose));
    ASSERT_FALSE(session.addWatchFolder().value(QStringLiteral("uuid")).toString().isEmpty());

    constexpr int Moments = 8;
    const auto output = [&](int moment) { return folder + QStringLiteral("/Film-%1.m4v").arg(moment); };
    QStringList names;
    for (int moment = 1; moment <= Moments; ++moment)
        names.append(output(moment));
    // Qt looks with statx, the C library with newfstatat.
    vltest::StoppedCalls looks(QStringLiteral("statx,newfstatat"));
    ASSERT_TRUE(looks.attach(names, session.helperProcess()->processId()));

    const QString recordFile = session.stateHome() + QStringLiteral("/vidlore/written-files.record");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(recordFile).absolutePath()));
    QByteArray record;
    for (int moment = 1; moment <= Moments; ++moment) {
        SCOPED_TRACE(moment);
        const QString name = output(moment);
        // What the application does: the output written under a hidden
        // name (long finished: it would go over at once), recorded for its
        // final name, then the name claimed.
        const QString hidden = folder + QStringLiteral("/.vidlore-tmp-%1-Film.m4v").arg(moment);
        {
            QFile file(hidden);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(100 + moment, 'o'));
            file.flush();
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        }
        const QFileInfo written(hidden);
        record += QByteArray::number(written.size()) + ' ' + QByteArray::number(written.lastModified().toMSecsSinceEpoch())
                  + ' ' + QFile::encodeName(name).toPercentEncoding("/") + '\n';
        QSaveFile recordWrite(recordFile);
        ASSERT_TRUE(recordWrite.open(QIODevice::WriteOnly));
        recordWrite.write(record);
        ASSERT_TRUE(recordWrite.commit());
        const int claim = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(claim, 0);
        ::close(claim);

        // The output comes over the claim right after the helper's
        // `moment`th look at the name.
        int seen = 0;
        bool renamed = false;
        for (std::optional<QString> call = looks.next(); call; call = looks.next()) {
            if (call->contains(QLatin1Char('"') + name + QLatin1Char('"')) && ++seen == moment) {
                ASSERT_EQ(std::rename(QFile::encodeName(hidden).constData(), QFile::encodeName(name).constData()), 0);
                renamed = true;
                looks.resume();
                break;
            }
            looks.resume();
        }
        ASSERT_TRUE(renamed) << session.helperLog().toStdString();
        const QString uri = readingOrderURI(name);
        const auto decided = [&] {
            return session.helperLog().contains(QStringLiteral("Not handing over, the application wrote it: ") + uri)
                   || application.openedURIs().contains(uri);
        };
        while (looks.next(decided))
            looks.resume();
        EXPECT_FALSE(application.openedURIs().contains(uri)) << session.helperLog().toStdString();
    }
    ASSERT_TRUE(looks.detach());
    EXPECT_TRUE(application.openedURIs().isEmpty()) << application.openedURIs().join(QLatin1Char(' ')).toStdString();
}
