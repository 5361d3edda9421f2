/*
 * These tests check how a helper grants access to folders: it counts the accesses begun on a path,
 * keeps grants in a settings file, and looks up or asks for a grant when a destination needs one.
 * The fixture gives each test a fresh temporary folder, a settings file inside it and a helper
 * that opens that file on demand. Folders that cannot be written are made in two ways, one that a
 * grant cannot help and one that leads to the chooser. A scripted prompt takes the place of the
 * shared one while it lives and records what was asked. The last test covers the prompt that
 * answers when no scripted one is installed.
 */
#include "SharedLogCapture.h"
#include "StalledFsMount.h"
#include "WithoutPermissionOverride.h"
#include "VLSandboxHelper.h"
#include "VLUserPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <unistd.h>

namespace {

// A prompt that answers the folder chooser with a folder of the test's choice.
class ChoosingPrompt : public VLUserPrompt {
public:
    // Constructing the prompt installs it as the shared one and destroying it takes it out again,
    // so its scope decides which calls it answers. It must outlive every call that may ask for a
    // folder.
    explicit ChoosingPrompt(QString answer) : m_answer(std::move(answer)) { setShared(this); }
    ~ChoosingPrompt() override { setShared(nullptr); }
    QString chooseFolder(const QString &message, const QString &suggestedFolder) override
    {
        // Question and suggestion are appended together, so the same index in both lists belongs
        // to one call, and the list size tells how often the chooser was opened.
        m_messages.append(message);
        m_suggested.append(suggestedFolder);
        return m_answer;
    }
    QStringList m_messages;
    QStringList m_suggested;

private:
    QString m_answer;
};

class SandboxHelperTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        // The tests compare paths as exact strings, so links in the temporary folder's own path
        // are resolved once here.
        m_root = QFileInfo(m_directory.path()).canonicalFilePath();
        // A path below a regular file can never be created or written, even by root.
        QFile blocker(path(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    // Below a file: no grant of access makes it writable.
    QString unwritable() const { return path(QStringLiteral("blocker/Destination")); }
    // A folder without write permission: a grant of another folder helps.
    QString withoutPermission() const
    {
        // This can be called repeatedly: mkpath succeeds on a folder that exists and the path
        // stays the same, so a test may call it again just to name the folder in an expectation.
        const QString folder = path(QStringLiteral("Locked"));
        QDir().mkpath(folder);
        // Read and search rights stay for everyone and only the write bits are missing. Root
        // ignores such bits, which is why the tests using this folder run the helper inside
        // runWithoutPermissionOverride.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                          | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
        return folder;
    }
    QVariantMap store() const
    {
        // A new QSettings on the same file sees what other instances in this process have set, so
        // this reads the helper's current grants. A missing key gives an empty map.
        return QSettings(m_settingsPath, QSettings::IniFormat).value(QStringLiteral("VLSandboxResources")).toMap();
    }

    QTemporaryDir m_directory;
    QString m_root;
    // The initializer uses m_directory, so it has to stay declared after it. m_helper comes last
    // and is therefore destroyed before the path and the folder that its factory refers to.
    QString m_settingsPath = m_directory.filePath(QStringLiteral("settings/Vidlore.conf"));
    VLSandboxHelper m_helper{[this] { return std::make_unique<QSettings>(m_settingsPath, QSettings::IniFormat); }};
};

TEST_F(SandboxHelperTest, AccessIsCountedPerPath)
{
    SharedLogCapture log;
    const QString folder = m_root;
    // Two starts bring the count to 2 and two stops bring it back to 0. Each of the four calls
    // logs its own line, not just the first start and the last stop.
    EXPECT_TRUE(m_helper.startAccessingSecurityScopedResource(folder));
    EXPECT_TRUE(m_helper.startAccessingSecurityScopedResource(folder));
    EXPECT_EQ(m_helper.accessCount(folder), 2);
    m_helper.stopAccessingSecurityScopedResource(folder);
    m_helper.stopAccessingSecurityScopedResource(folder);
    EXPECT_EQ(m_helper.accessCount(folder), 0);
    EXPECT_EQ(log.count(QStringLiteral("Start accessing: ") + folder), 2);
    EXPECT_EQ(log.count(QStringLiteral("Stop accessing: ") + folder), 2);

    // This third stop has no start left to match, as the count is already 0. It is reported in the
    // log.
    m_helper.stopAccessingSecurityScopedResource(folder);
    EXPECT_EQ(log.count(QStringLiteral("Internal Error! Resource %1 seems not to be in access!").arg(folder)), 1);

    QString error;
    // A failed start fills in the error and leaves the count at 0, so the caller has nothing to
    // stop.
    EXPECT_FALSE(m_helper.startAccessingSecurityScopedResource(path(QStringLiteral("missing")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(m_helper.accessCount(path(QStringLiteral("missing"))), 0);
    EXPECT_EQ(log.count(QStringLiteral("Failed to access resource ") + path(QStringLiteral("missing"))), 1);
}

TEST_F(SandboxHelperTest, AGrantCoversFoldersBelowItButTheRootNeverMatches)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Movies/Vidlore/New"))));
    QString error;
    // The returned path is also the value stored under the key that storeKeyFor derives from the
    // folder.
    const QString granted = m_helper.storeBookmarkFor(path(QStringLiteral("Movies")), &error);
    EXPECT_EQ(granted, path(QStringLiteral("Movies")));
    EXPECT_EQ(store().value(VLSandboxHelper::storeKeyFor(path(QStringLiteral("Movies")))).toString(), granted);

    // Two levels below the grant; the last level does not exist yet.
    EXPECT_EQ(m_helper.existingBookmarkFor(path(QStringLiteral("Movies/Vidlore/New/Sub")), &error),
              path(QStringLiteral("Movies")));

    // A grant of the root is never used: a writable folder answers itself,
    // one that cannot be written answers nothing.
    m_helper.storeBookmarkFor(QStringLiteral("/"), &error);
    EXPECT_EQ(m_helper.existingBookmarkFor(path(QStringLiteral("Elsewhere")), &error), QString());
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Elsewhere"))));
    EXPECT_EQ(m_helper.existingBookmarkFor(path(QStringLiteral("Elsewhere")), &error), path(QStringLiteral("Elsewhere")));
    EXPECT_EQ(m_helper.existingBookmarkFor(unwritable(), &error), QString());

    // Grants are kept by path: a renamed folder is no longer covered.
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("Movies")), path(QStringLiteral("Films"))));
    // The answer is now the folder itself, because it exists and is writable, and no longer the
    // Movies folder that was granted.
    EXPECT_EQ(m_helper.existingBookmarkFor(path(QStringLiteral("Films/Vidlore/New")), &error),
              path(QStringLiteral("Films/Vidlore/New")));
}

// A drive that does not answer holds only the folders on it: a grant there
// is looked at only for the folders it covers (the grants are compared as
// paths first), and an access begun there (a conversion starting toward it)
// holds no other folder's lookup or access.
TEST_F(SandboxHelperTest, ADriveThatDoesNotAnswerHoldsOnlyTheFoldersOnIt)
{
#ifndef VL_STALLED_FS_PATH
    GTEST_SKIP() << "stalled-fs was not built (libfuse's headers are missing)";
#else
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    enum class OnTheDrive { StoredGrant, AccessBegun };
    // Both rounds share one helper and one settings file, so each begins with a reset and must end
    // without an open access.
    for (const OnTheDrive onTheDrive : {OnTheDrive::StoredGrant, OnTheDrive::AccessBegun}) {
        SCOPED_TRACE(onTheDrive == OnTheDrive::StoredGrant ? "a stored grant" : "an access begun there");
        m_helper.resetStoredBookmarks();
        QTemporaryDir mounts;
        // The mount is declared after the folder that holds its mount point, so it is destroyed
        // before that folder is removed.
        vltest::StalledFsMount nas({QStringLiteral("--stall"), QStringLiteral("stat")},
                                   mounts.filePath(QStringLiteral("nas")), {QStringLiteral("Videos"), QStringLiteral("1024")});
        ASSERT_TRUE(nas.mounted());
        const QString stalled = nas.mountPoint() + QStringLiteral("/Videos");
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Local/out"))));
        QString error;
        ASSERT_EQ(m_helper.storeBookmarkFor(path(QStringLiteral("Local")), &error), path(QStringLiteral("Local")));
        std::future<bool> onDrive;
        if (onTheDrive == OnTheDrive::StoredGrant) {
            // The grant is written straight into the settings, so the setup does not depend on how
            // the helper treats a folder that does not answer. The map is read first and extended,
            // which keeps the grant for Local stored above.
            QSettings settings(m_settingsPath, QSettings::IniFormat);
            QVariantMap grants = settings.value(QStringLiteral("VLSandboxResources")).toMap();
            grants.insert(VLSandboxHelper::storeKeyFor(stalled), stalled);
            settings.setValue(QStringLiteral("VLSandboxResources"), grants);
        } else {
            // The start runs on its own thread because it is expected to hang. Still being
            // unfinished after 300 ms shows that the access is really waiting on the drive when
            // the lookup below begins.
            onDrive = std::async(std::launch::async,
                                 [this, stalled] { return m_helper.startAccessingSecurityScopedResource(stalled); });
            EXPECT_EQ(onDrive.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
                << "the access on the drive did not wait for it";
        }
        auto lookup = std::async(std::launch::async, [this] {
            QString problem;
            QString granted;
            // Local/out is covered by the stored grant of its parent, so the folder handed back is
            // Local.
            const bool ensured = m_helper.ensureAccessToFolder(path(QStringLiteral("Local/out")), &problem, &granted);
            return ensured ? granted : QString();
        });
        // The result is taken before the drive is released, since afterwards even a lookup that
        // had been held up could finish.
        const bool answered = lookup.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // The release must come before both get() calls: a thread still waiting on the drive would
        // otherwise block this one for good.
        nas.release();
        EXPECT_TRUE(answered) << "the other folder's lookup waited on the drive";
        EXPECT_EQ(lookup.get(), path(QStringLiteral("Local")));
        // The future is valid only in the round that began an access. A successful start is
        // stopped again, so the count is balanced for the folder.
        if (onDrive.valid() && onDrive.get())
            m_helper.stopAccessingSecurityScopedResource(stalled);
    }
#endif
}

TEST_F(SandboxHelperTest, EnsureAccessCreatesAMissingDestination)
{
    const QString destination = path(QStringLiteral("Videos/Vidlore/New/Sub"));
    QString error;
    QString granted;
    // None of the four levels exists yet. All are created, and as no grant is stored, the writable
    // destination itself is returned as the granted folder.
    EXPECT_TRUE(m_helper.ensureAccessToFolder(destination, &error, &granted)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(destination).isDir());
    EXPECT_EQ(granted, destination);
    EXPECT_EQ(m_helper.accessCount(destination), 0) << "the caller starts access itself";
}

TEST_F(SandboxHelperTest, HeadlessGrantsNothingAndSaysWhy)
{
    QString error;
    // Both outputs start with the opposite of what is expected, so the checks below fail if the
    // call leaves them untouched.
    QString granted = QStringLiteral("stale");
    bool declined = false;
    ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] {
        EXPECT_FALSE(m_helper.ensureAccessToFolder(withoutPermission(), &error, &granted, &declined));
    }));
    EXPECT_TRUE(granted.isEmpty());
    EXPECT_TRUE(declined) << "the headless chooser chose nothing";
    EXPECT_TRUE(error.contains(withoutPermission())) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Permission denied"))) << error.toStdString();
    EXPECT_TRUE(store().isEmpty());
}

TEST_F(SandboxHelperTest, AFolderNoGrantCanMakeWritableFailsWithoutAsking)
{
    // The prompt would offer a usable folder, so an empty message list means that the chooser was
    // skipped, not that it had no answer.
    ChoosingPrompt prompt(m_root);
    QString error;
    QString granted;
    bool declined = true;
    EXPECT_FALSE(m_helper.ensureAccessToFolder(unwritable(), &error, &granted, &declined));
    EXPECT_TRUE(prompt.m_messages.isEmpty()) << "no chooser";
    EXPECT_FALSE(declined);
    EXPECT_TRUE(granted.isEmpty());
    // The reason comes from the path: its parent, blocker, is a regular file.
    EXPECT_EQ(error, QStringLiteral("The folder \u201c%1\u201d cannot be written to: Not a directory.").arg(unwritable()));
    EXPECT_TRUE(store().isEmpty());
}

TEST_F(SandboxHelperTest, TheChosenFolderIsStoredEvenWhenItDoesNotCoverTheDestination)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Other"))));
    ChoosingPrompt prompt(path(QStringLiteral("Other")));
    const QString locked = withoutPermission();
    QString error;
    QString granted;
    ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] {
        // Success here means that a folder was chosen and stored, not that the destination is now
        // writable. Other lies beside Locked, so a caller must compare the granted folder with its
        // destination.
        EXPECT_TRUE(m_helper.ensureAccessToFolder(locked, &error, &granted)) << error.toStdString();
    }));
    EXPECT_EQ(granted, path(QStringLiteral("Other"))) << "the caller compares the folders";
    ASSERT_EQ(prompt.m_messages.size(), 1);
    EXPECT_EQ(prompt.m_suggested.first(), locked);
    EXPECT_EQ(prompt.m_messages.first(),
              QStringLiteral("Vidlore requires access to the selected destination folder %1.\n"
                             "Please choose this folder or a parent to allow access.")
                  .arg(locked));
    EXPECT_TRUE(store().contains(VLSandboxHelper::storeKeyFor(path(QStringLiteral("Other")))));

    // After a reset the next destination asks again.
    m_helper.resetStoredBookmarks();
    EXPECT_TRUE(store().isEmpty());
    // A reset leaves the key in place with an empty map, so having been reset differs from never
    // having stored a grant.
    EXPECT_TRUE(QSettings(m_settingsPath, QSettings::IniFormat).contains(QStringLiteral("VLSandboxResources")));
    ASSERT_TRUE(vltest::runWithoutPermissionOverride([&] { m_helper.ensureAccessToFolder(locked, &error, &granted); }));
    EXPECT_EQ(prompt.m_messages.size(), 2);
}

TEST(UserPrompt, HeadlessAnswersWithoutAnyWindow)
{
    VLUserPrompt *prompt = VLUserPrompt::shared();
    ASSERT_NE(prompt, nullptr);
    struct Case {
        QStringList buttons;
        int expected;
    };
    // The expected answer is the index of Cancel wherever it stands, else the last button, else
    // -1. For OK and Later there is no Cancel, so the answer is 1.
    const Case cases[] = {
        {{QStringLiteral("Select different Destination"), QStringLiteral("Continue"), QStringLiteral("Cancel")}, 2},
        {{QStringLiteral("Cancel"), QStringLiteral("OK")}, 0},
        {{QStringLiteral("OK"), QStringLiteral("Later")}, 1},
        {{}, -1},
    };
    for (const Case &c : cases) {
        VLAlert alert;
        alert.messageText = QStringLiteral("Folders do not match");
        alert.buttons = c.buttons;
        // Even with the checkbox offered, the headless answer must not report it as ticked, or the
        // alert could be silenced without anyone choosing that.
        alert.showsSuppressionButton = true;
        const VLAlertAnswer answer = prompt->alert(alert);
        EXPECT_EQ(answer.button, c.expected) << c.buttons.join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(answer.suppressed);
    }
    EXPECT_EQ(prompt->chooseFolder(QStringLiteral("Choose"), QStringLiteral("/tmp")), QString());

    SharedLogCapture log;
    QStringList presented;
    // The lambda runs directly inside presentError, so the list is filled when that returns. It
    // refers to a local list while the prompt lives on after the test, hence the disconnect.
    const QMetaObject::Connection connection = QObject::connect(
        prompt, &VLUserPrompt::errorPresented, [&](const QString &message) { presented.append(message); });
    // The placeholder has to reach both the signal and the log unchanged, which shows that the
    // message is not treated as a format.
    prompt->presentError(QStringLiteral("The file %@ could not be opened"));
    QObject::disconnect(connection);
    EXPECT_EQ(presented, QStringList{QStringLiteral("The file %@ could not be opened")});
    EXPECT_EQ(log.count(QStringLiteral("  The file %@ could not be opened\n")), 1);

    {
        ChoosingPrompt installed(QStringLiteral("/srv"));
        EXPECT_EQ(VLUserPrompt::shared(), &installed);
    }
    EXPECT_EQ(VLUserPrompt::shared(), prompt) << "a destroyed prompt is never handed out";
}

} // namespace
