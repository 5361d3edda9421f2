// The folder under /var/tmp where the list is kept when its state folder
// does not take it: /var/tmp is everyone's, so another local user may have
// made the name first.
#include "core/controller/VLKeptListFolder.h"
#include "ControllerTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whatever stands at the folder's name, the list is kept in a folder of the
// user's own that nobody else may enter, found again by the next call, and
// nothing is written through another user's folder or a link.
TEST(KeptListFolderTest, ANameTakenByAnotherUserIsNeverUsed)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody || nobody->pw_uid == 0)
        GTEST_SKIP() << "needs root and the user \"nobody\" to have two users";
    const uid_t other = nobody->pw_uid;
    struct Case {
        const char *what;
        std::function<bool(const QString &name, const QString &elsewhere)> make;
        // The folder at the name is the one used (closed to others).
        bool used;
    };
    const QList<Case> cases{
        {"nothing", [](const QString &, const QString &) { return true; }, true},
        {"another user's folder open to all",
         [other](const QString &name, const QString &) {
             return QDir().mkdir(name) && ::chmod(QFile::encodeName(name).constData(), 0777) == 0
                    && ::chown(QFile::encodeName(name).constData(), other, other) == 0;
         },
         false},
        {"a link to a folder of the user's",
         [](const QString &name, const QString &elsewhere) {
             return ::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0
                    && ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(name).constData()) == 0;
         },
         false},
        {"a file", [](const QString &name, const QString &) { return vltest::touch(name); }, false},
        {"the user's own folder that others may enter",
         [](const QString &name, const QString &) {
             return QDir().mkdir(name) && ::chmod(QFile::encodeName(name).constData(), 0755) == 0;
         },
         true},
        {"the user's own folder that others may write",
         [](const QString &name, const QString &) {
             return QDir().mkdir(name) && ::chmod(QFile::encodeName(name).constData(), 0777) == 0;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir dir;
        // As /var/tmp is: everyone's, sticky.
        const QString root = dir.path("var-tmp");
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 01777), 0);
        const QString elsewhere = dir.path("elsewhere");
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        const QString name = root + QStringLiteral("/vidlore-%1").arg(::geteuid());
        ASSERT_TRUE(c.make(name, elsewhere));

        const VLKeptListFolder kept(root);
        QString problem;
        const QString folder = kept.usableFolder(&problem);
        ASSERT_FALSE(folder.isEmpty()) << problem.toStdString();
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(folder == name, c.used) << folder.toStdString();

        const QString list = dir.path("state/vidlore/videos.cbor");
        ASSERT_TRUE(kept.write(folder, VLKeptListFolder::keptName(list), "the list", true, &problem)) << problem.toStdString();
        EXPECT_EQ(kept.keptCopies(list), QStringList{folder + QLatin1Char('/') + VLKeptListFolder::keptName(list)});
        QFileInfo written(kept.keptCopies(list).value(0));
        EXPECT_EQ(written.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});
        EXPECT_EQ(kept.usableFolder(&problem), folder) << "found again";
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "written through the link";
        if (QFileInfo(name).isDir() && !QFileInfo(name).isSymLink() && folder != name) {
            EXPECT_TRUE(QDir(name).isEmpty()) << "written into a folder that is not the user's own with mode 0700";
        }
    }
}

// The user changed the folder's mode (chmod 755, 777 or 500, a restore from
// a backup): the copy kept in it is still found, and the folder is set back
// to 0700 and takes the next copy.
TEST(KeptListFolderTest, ACopyInTheUsersFolderOfAnotherModeIsStillFound)
{
    for (const mode_t mode : {mode_t(0755), mode_t(0777), mode_t(0500)}) {
        SCOPED_TRACE(mode);
        vltest::TempDir dir;
        const QString root = dir.path("var-tmp");
        ASSERT_TRUE(QDir().mkpath(root));
        const VLKeptListFolder kept(root);
        QString problem;
        const QString folder = kept.usableFolder(&problem);
        ASSERT_FALSE(folder.isEmpty()) << problem.toStdString();
        const QString list = dir.path("state/vidlore/videos.cbor");
        ASSERT_TRUE(kept.write(folder, VLKeptListFolder::keptName(list), "the list", true, &problem))
            << problem.toStdString();
        ASSERT_TRUE(kept.noteMark(folder, list, 7));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);

        const QString copy = folder + QLatin1Char('/') + VLKeptListFolder::keptName(list);
        EXPECT_EQ(kept.keptCopies(list), QStringList{copy});
        EXPECT_EQ(kept.mark(list), 7);
        QByteArray bytes;
        EXPECT_TRUE(kept.read(copy, &bytes, &problem)) << problem.toStdString();
        EXPECT_EQ(bytes, "the list");
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(kept.usableFolder(&problem), folder) << problem.toStdString();
        EXPECT_TRUE(kept.write(folder, VLKeptListFolder::keptName(list), "the next list", true, &problem))
            << problem.toStdString();
    }
}

// The temporaries of the kept copy's writes left by a kill are read at the
// next launch: only the user's own regular files of that list are, never
// through a link, and the folder of another user is not looked into.
TEST(KeptListFolderTest, OnlyTheUsersOwnTemporariesOfTheListAreFound)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody || nobody->pw_uid == 0)
        GTEST_SKIP() << "needs root and the user \"nobody\" to have two users";
    vltest::TempDir dir;
    const QString root = dir.path("var-tmp");
    ASSERT_TRUE(QDir().mkpath(root));
    const VLKeptListFolder kept(root);
    QString problem;
    const QString folder = kept.usableFolder(&problem);
    ASSERT_FALSE(folder.isEmpty()) << problem.toStdString();
    const QString list = dir.path("state/vidlore/videos.cbor");
    const QString temporary = folder + QLatin1Char('/') + VLKeptListFolder::keptName(list) + QStringLiteral(".saving-");
    const QString elsewhere = dir.path("elsewhere.cbor");
    ASSERT_TRUE(vltest::touch(elsewhere));
    const QByteArray others = QFile::encodeName(temporary + QStringLiteral("4-1"));

    ASSERT_TRUE(vltest::touch(temporary + QStringLiteral("1-1")));
    // A link, a pipe, another user's file, a note of the generation's write
    // and another list's write: none is a temporary of the list's.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(temporary + QStringLiteral("2-1")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(temporary + QStringLiteral("3-1")).constData(), 0600), 0);
    ASSERT_TRUE(vltest::touch(QFile::decodeName(others)));
    ASSERT_EQ(::chown(others.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_TRUE(vltest::touch(folder + QLatin1Char('/') + VLKeptListFolder::markName(list) + QStringLiteral(".saving-5-1")));
    ASSERT_TRUE(vltest::touch(folder + QLatin1Char('/') + VLKeptListFolder::keptName(dir.path("other.cbor")) + QStringLiteral(".saving-6-1")));
    EXPECT_EQ(kept.keptTemporaries(list), QStringList{temporary + QStringLiteral("1-1")});
    QByteArray bytes;
    EXPECT_FALSE(kept.read(temporary + QStringLiteral("2-1"), &bytes, &problem)) << "read through the link";

    // Another user's folder at a name of the prefix is not the user's.
    const QString planted = root + QStringLiteral("/vidlore-%1-planted").arg(::geteuid());
    ASSERT_TRUE(QDir().mkdir(planted));
    ASSERT_TRUE(vltest::touch(planted + QLatin1Char('/') + VLKeptListFolder::keptName(list) + QStringLiteral(".saving-7-1")));
    ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(kept.keptTemporaries(list), QStringList{temporary + QStringLiteral("1-1")});
}

} // namespace
