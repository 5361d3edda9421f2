// The feedback mail: the compressed log in its private folder, the chain of
// mail programs, and the D-Bus action of the real program.
#include "TestSupport.h"
#include "VidloreSession.h"

#include "../services/ServicesTestSupport.h"

#include "core/application/VLFeedbackMail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>

namespace {

// Stand-ins for xdg-email and xdg-open, first in PATH while alive. Each
// records its arguments (in "<name>.args") and exits with the
// status the test gives it; a program without status is not installed.
class FakePrograms {
public:
    // `alone`: nothing else is found in PATH (the scripts need only the shell).
    explicit FakePrograms(bool alone = false) : m_oldPath(qgetenv("PATH"))
    {
        qputenv("PATH", alone ? QFile::encodeName(m_dir.path()) : QFile::encodeName(m_dir.path()) + ':' + m_oldPath);
    }
    // PATH is restored before m_dir is destroyed, as members go after the destructor's body.
    ~FakePrograms() { qputenv("PATH", m_oldPath); }

    // xdg-open's status may depend on the address: `mailtoStatus` for mail
    // addresses, `status` for the rest.
    void install(const QString &name, int status, int mailtoStatus = -1)
    {
        // %1 is the record file, %2 the status for mail addresses and %3 the status for the rest.
        // With the default of -1 the test [ -1 -ge 0 ] fails and the script goes on to exit %3.
        // The octal 036 and 035 are the separators 0x1e and 0x1d that calls() splits at. Output is
        // appended, so later calls do not erase earlier ones.
        const QString script = QStringLiteral("#!/bin/sh\n"
                                              "for a in \"$@\"; do printf '%s\\036' \"$a\"; done >> '%1'\n"
                                              "printf '\\035' >> '%1'\n"
                                              "case \"$1\" in mailto:*) [ %2 -ge 0 ] && exit %2;; esac\n"
                                              "exit %3\n")
                                   .arg(path(name + QStringLiteral(".args")))
                                   .arg(mailtoStatus)
                                   .arg(status);
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        // Without the execute bit the script could not be started from PATH.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The calls of a program that have been written whole, each a list of
    // arguments.
    QList<QStringList> calls(const QString &name) const
    {
        QFile file(path(name + QStringLiteral(".args")));
        QList<QStringList> result;
        // There is no record file until the first call, so a test can poll calls() from the start.
        if (!file.open(QIODevice::ReadOnly))
            return result;
        // Arguments end with a record separator, calls with a group separator.
        // The script writes one argument at a time: a call still being
        // written has no group separator yet and is left out.
        QByteArray written = file.readAll();
        // Without any group separator lastIndexOf gives -1, and truncating to 0 leaves no calls.
        written.truncate(written.lastIndexOf('\x1d') + 1);
        // Skipping empty parts drops the piece after the last separator. A call without arguments
        // would be dropped too, as it writes nothing but its separator.
        for (const QString &call : QString::fromUtf8(written).split(QChar(0x1d), Qt::SkipEmptyParts)) {
            QStringList arguments = call.split(QChar(0x1e));
            // Each argument is followed by its separator, so "a", 0x1e, "b", 0x1e splits into "a",
            // "b" and an empty string; only that last piece goes, and empty arguments in between
            // are kept.
            arguments.removeLast();
            result.append(arguments);
        }
        return result;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// Unpacks with the gzip program to its output, which leaves the file in place for later checks.
QByteArray gunzip(const QString &path)
{
    return vltest::run(QStringLiteral("gzip"), {QStringLiteral("-dc"), path}).out;
}

// lstat describes a link itself and not its target. The result holds the file type bits too, so
// callers mask it with 07777; 0 means that there is nothing to look at.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

TEST(FeedbackMailTest, TheLogIsCompressedIntoAPrivateFolderAndReplacedByTheNext)
{
    const QString folder = VLFeedbackMail::attachmentFolder();
    // The slash keeps a sibling folder whose name merely begins like the runtime folder from
    // matching.
    EXPECT_TRUE(folder.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/')));

    QString error;
    const QString first = VLFeedbackMail::writeCompressedLog(QStringLiteral("first log ✓\n"), &error);
    ASSERT_FALSE(first.isEmpty()) << qPrintable(error);
    EXPECT_EQ(first, folder + QStringLiteral("/log.txt.gz"));
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    EXPECT_EQ(vltest::run(QStringLiteral("gzip"), {QStringLiteral("-t"), first}).exitCode, 0);
    EXPECT_EQ(gunzip(first), QStringLiteral("first log ✓\n").toUtf8());
    // The uncompressed text must not be left beside the archive.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/log.txt")));

    // A folder left open to others is made private again.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The second log takes the same path, so the first one has to be replaced and not added to.
    const QString second = VLFeedbackMail::writeCompressedLog(QStringLiteral("second"), &error);
    EXPECT_EQ(second, first);
    EXPECT_EQ(gunzip(second), "second");
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);

    VLFeedbackMail::removeAttachment();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(FeedbackMailTest, ALinkInPlaceOfTheFolderOrTheFileIsNotFollowed)
{
    vltest::TempDir elsewhere;
    const QString folder = VLFeedbackMail::attachmentFolder();
    // The path must be free, as QFile::link does not replace what exists.
    VLFeedbackMail::removeAttachment();
    // The link leads to a real, writable folder, so a writer that followed it would succeed and
    // leave a file there.
    ASSERT_TRUE(QFile::link(elsewhere.root(), folder));
    QString error;
    EXPECT_TRUE(VLFeedbackMail::writeCompressedLog(QStringLiteral("secret log"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QDir(elsewhere.root()).isEmpty());
    // This removes the link, not the folder it points to.
    QFile::remove(folder);

    // A link planted as the log file inside the folder is not written through.
    ASSERT_FALSE(VLFeedbackMail::writeCompressedLog(QStringLiteral("x"), &error).isEmpty());
    // The successful write before has made a real folder and file; only the file is now exchanged
    // for a link.
    QFile::remove(folder + QStringLiteral("/log.txt.gz"));
    const QString target = elsewhere.path(QStringLiteral("target"));
    // The target does not exist yet, so its appearance would show that the link was written
    // through.
    ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("/log.txt.gz")));
    EXPECT_TRUE(VLFeedbackMail::writeCompressedLog(QStringLiteral("secret log"), &error).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));
    VLFeedbackMail::removeAttachment();
}

TEST(FeedbackMailTest, EachFailingMailProgramFallsBackToTheNext)
{
    struct Case {
        const char *name;
        int emailStatus; // -1: xdg-email is not installed
        int openStatus;
        int openMailtoStatus;
        const char *program;
        const char *firstArgument; // prefix
    };
    // In "no mail application" xdg-email exits with 3, xdg-open with 4 for the mailto address and
    // then with 0 for the support page, which is the program and argument reported. When the page
    // fails as well, the reported program is empty.
    const Case cases[] = {
        {"composed with attachment", 0, 0, 0, "xdg-email", "--subject"},
        {"no mail composer", 3, 0, 0, "xdg-open", "mailto:support@vidlore.org?subject="},
        {"xdg-email missing", -1, 0, 0, "xdg-open", "mailto:support@vidlore.org?subject="},
        {"no mail application", 3, 0, 4, "xdg-open", "https://vidlore.org/support"},
        {"nothing opens", 3, 4, 4, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePrograms programs(true);
        if (c.emailStatus >= 0)
            programs.install(QStringLiteral("xdg-email"), c.emailStatus);
        programs.install(QStringLiteral("xdg-open"), c.openStatus, c.openMailtoStatus);

        // A flag of its own is needed, since an empty program name is a valid result in the last
        // row.
        bool done = false;
        QString program;
        QStringList arguments;
        VLFeedbackMail::send([&](const QString &p, const QStringList &a) {
            done = true;
            program = p;
            arguments = a;
        });
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the feedback mail to be handed over"), [&done] { return done; }));
        EXPECT_EQ(program, QLatin1String(c.program));
        if (*c.firstArgument) {
            ASSERT_FALSE(arguments.isEmpty());
            EXPECT_TRUE(arguments.constFirst().startsWith(QLatin1String(c.firstArgument))) << qPrintable(arguments.constFirst());
        }
        if (program == QLatin1String("xdg-email")) {
            // value(0) gives an empty list if no call was recorded, so the size check fails
            // instead of an access out of range.
            const QStringList call = programs.calls(QStringLiteral("xdg-email")).value(0);
            // The seven are --subject, its text, --body, its text, --attach, the file and the
            // address.
            ASSERT_EQ(call.size(), 7);
            EXPECT_EQ(call.at(1), VLFeedbackMail::subject());
            EXPECT_EQ(call.at(4), QStringLiteral("--attach"));
            EXPECT_EQ(call.at(6), VLFeedbackMail::supportAddress());
        }
        if (QLatin1String(c.firstArgument).startsWith(QLatin1String("mailto:"))) {
            // The mail address carries subject and body, no attachment.
            const QUrlQuery query(QUrl(arguments.constFirst()).query());
            // The address holds the texts percent-encoded; they have to be decoded fully to
            // compare equal.
            EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), VLFeedbackMail::subject());
            EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), VLFeedbackMail::bodyText());
        }
    }
    VLFeedbackMail::removeAttachment();
}

TEST(FeedbackMailTest, TheSendFeedbackActionMailsTheGzippedLogOfTheRunningProgram)
{
    if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
        GTEST_SKIP() << "dbus-daemon is not installed";
    FakePrograms programs;
    programs.install(QStringLiteral("xdg-email"), 0);
    vltest::VidloreSession session;
    ASSERT_TRUE(session.isReady());
    {
        // The launch line, an info line, is the log text looked for.
        QSettings settings(session.configHome() + QStringLiteral("/Vidlore/Vidlore.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("VLLogLevel"), 7);
    }
    ASSERT_TRUE(session.start());

    // ActivateAction takes the action's name, its parameters and the platform data; the last two
    // are empty here.
    const QDBusMessage reply = session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.freedesktop.Application"),
                                            QStringLiteral("ActivateAction"),
                                            {QStringLiteral("send-feedback"), QVariantList(), QVariantMap()});
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << qPrintable(reply.errorMessage());
    // The reply does not show that the mail program has run, so its record is polled. calls()
    // returns only calls written whole, so all arguments are there once the list is not empty.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("xdg-email to be called"), [&] { return !programs.calls(QStringLiteral("xdg-email")).isEmpty(); }));

    const QStringList call = programs.calls(QStringLiteral("xdg-email")).constFirst();
    ASSERT_EQ(call.size(), 7);
    EXPECT_EQ(call.at(0), QStringLiteral("--subject"));
    // The version is escaped so that its dots match only dots. A further number has to follow it,
    // then a comma and one word without spaces.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Vidlore Feedback \\(%1\\.\\d+, \\S+\\)$")
                                       .arg(QRegularExpression::escape(QStringLiteral(VIDLORE_VERSION))))
                    .match(call.at(1))
                    .hasMatch())
        << qPrintable(call.at(1));
    EXPECT_EQ(call.at(2), QStringLiteral("--body"));
    EXPECT_EQ(call.at(4), QStringLiteral("--attach"));
    const QString attachment = call.at(5);
    const QString folder = QFileInfo(attachment).path();
    // The folder lies in the runtime directory of this session, not in that of the test process.
    EXPECT_EQ(folder, session.path(QStringLiteral("runtime/vidlore-feedback")));
    EXPECT_NE(QFileInfo(folder).canonicalPath(), QDir::tempPath());
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    EXPECT_EQ(vltest::run(QStringLiteral("gzip"), {QStringLiteral("-t"), attachment}).exitCode, 0);
    // The log is unpacked while the program still runs, since quitting removes the attachment.
    const QByteArray log = gunzip(attachment);
    EXPECT_TRUE(log.contains("Vidlore " VIDLORE_VERSION)) << log.constData();

    ASSERT_TRUE(session.quit());
    EXPECT_FALSE(QFileInfo::exists(attachment)) << "the attachment is removed at quit";
}

} // namespace
