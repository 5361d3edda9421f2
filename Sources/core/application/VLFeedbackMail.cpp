/*
 * Sends a feedback mail with the application log attached as a gzip file, falling back in steps
 * when that cannot be done. The log goes into a folder private to the user and xdg-email is run
 * with it; without an attachment, or when xdg-email fails, xdg-open gets a mailto: URL, and when
 * that fails too, the support page. Programs run asynchronously, each fallback starting from the
 * completion callback of the step before, and the caller's callback is handed down the chain to
 * the step that ends it.
 */
#include "core/application/VLFeedbackMail.h"

#include "core/application/VLApplication.h"

#include "VLLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Finished = std::function<void(const QString &program, const QStringList &arguments)>;

constexpr const char *LogFileName = "log.txt";
constexpr const char *CompressedLogFileName = "log.txt.gz";

// Reads errno, so it belongs directly after the failed call, before another call can overwrite the
// value.
QString systemError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Opens the attachment folder, made private to this user; refuses a link or
// a folder someone else owns in its place.
int openPrivateFolder(const QString &folder, QString *error)
{
    const QByteArray path = QFile::encodeName(folder);
    // A folder left by an earlier call is accepted here; its owner and mode are checked once it is
    // open.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = systemError(QStringLiteral("Could not create %1").arg(folder));
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(QStringLiteral("Could not open %1").arg(folder));
        return -1;
    }
    // The checks use the descriptor, not the path, so they hold for the very folder the files are
    // created in. fchmod is needed because mkdir's mode has no effect on a folder that already
    // exists.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || ::fchmod(fd, 0700) != 0) {
        *error = QStringLiteral("%1 is not a private folder of this user").arg(folder);
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and closes it.
    return fd;
}

// write may take fewer bytes than offered, so the loop goes on from what was written; an
// interrupted call is repeated.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Creates or empties `name` inside the open folder, readable by this user only. A symbolic link
// under that name makes the call fail; returns -1 with errno set.
int createFile(int folder, const char *name)
{
    return ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Starts `program` and reports whether it ended with status 0.
void runProgram(const QString &program, const QStringList &arguments, std::function<void(bool)> done)
{
    auto *process = new QProcess(QCoreApplication::instance());
    // Shared by the copies of `report` in both slots, so `done` runs at most once.
    auto reported = std::make_shared<bool>(false);
    auto report = [process, reported, done = std::move(done)](bool succeeded) {
        if (*reported)
            return;
        *reported = true;
        // Deleted later, since this runs inside one of the process's own signals.
        process->deleteLater();
        done(succeeded);
    };
    QObject::connect(process, &QProcess::finished, process, [report](int exitCode, QProcess::ExitStatus status) {
        report(status == QProcess::NormalExit && exitCode == 0);
    });
    // A program that cannot be started never emits finished. Other errors are left to that signal:
    // a crash arrives there as CrashExit and counts as failure.
    QObject::connect(process, &QProcess::errorOccurred, process, [report](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            report(false);
    });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, arguments);
}

// The last fallback: when it fails as well, `finished` gets an empty program name and no
// arguments.
void openSupportSite(const Finished &finished)
{
    const QStringList arguments{VLFeedbackMail::supportSite().toString()};
    runProgram(QStringLiteral("xdg-open"), arguments, [finished, arguments](bool succeeded) {
        if (!succeeded)
            VLLogWarning(QStringLiteral("Could not open the support site %1").arg(arguments.constFirst()));
        if (finished)
            finished(succeeded ? QStringLiteral("xdg-open") : QString(), succeeded ? arguments : QStringList());
    });
}

void openMailURL(const Finished &finished)
{
    const QStringList arguments{VLFeedbackMail::mailURL().toString(QUrl::FullyEncoded)};
    runProgram(QStringLiteral("xdg-open"), arguments, [finished, arguments](bool succeeded) {
        if (!succeeded) {
            openSupportSite(finished);
            return;
        }
        if (finished)
            finished(QStringLiteral("xdg-open"), arguments);
    });
}

} // namespace

QString VLFeedbackMail::supportAddress()
{
    return QStringLiteral("support@vidlore.org");
}

QUrl VLFeedbackMail::supportSite()
{
    return QUrl(QStringLiteral("https://vidlore.org/support"));
}

QString VLFeedbackMail::subject()
{
    return QStringLiteral("%1 Feedback (%2, %3)")
        .arg(VLApplication::applicationName(), VLApplication::versionString(), QLocale().name());
}

QString VLFeedbackMail::bodyText()
{
    return QCoreApplication::translate("VLFeedbackMail", "Thank you for helping us make Vidlore even better.");
}

QUrl VLFeedbackMail::mailURL()
{
    // Both values go into one arg call because the encoded subject contains "%2C" for its comma: a
    // second, chained arg would take that "%2" for the body's place marker.
    const QString query = QStringLiteral("subject=%1&body=%2")
                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(subject())),
                                   QString::fromLatin1(QUrl::toPercentEncoding(bodyText())));
    return QUrl(QStringLiteral("mailto:%1?%2").arg(supportAddress(), query), QUrl::StrictMode);
}

QString VLFeedbackMail::attachmentFolder()
{
    // An unset or relative XDG_RUNTIME_DIR gives way to the cache folder.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return QDir::cleanPath(base) + QStringLiteral("/vidlore-feedback");
}

// Returns the path of the compressed log, or an empty string with the reason in `error`, which may
// be null.
QString VLFeedbackMail::writeCompressedLog(const QString &logText, QString *error)
{
    QString ignored;
    QString &message = error ? *error : ignored;
    const QString folderPath = attachmentFolder();
    // Only the parents are made here; openPrivateFolder makes the last folder itself, with its
    // private mode.
    QDir().mkpath(QFileInfo(folderPath).path());
    const int folder = openPrivateFolder(folderPath, &message);
    if (folder < 0)
        return {};
    const QByteArray text = logText.toUtf8();

    QString result;
    const int plain = createFile(folder, LogFileName);
    if (plain < 0 || !writeAll(plain, text)) {
        message = systemError(QStringLiteral("Could not write %1/%2").arg(folderPath, QLatin1String(LogFileName)));
    } else {
        const int compressedFd = createFile(folder, CompressedLogFileName);
        // On success gzdopen takes over the descriptor and gzclose closes it; only after a failure
        // is it closed by hand.
        gzFile compressed = compressedFd < 0 ? nullptr : ::gzdopen(compressedFd, "wb9");
        if (!compressed) {
            if (compressedFd >= 0)
                ::close(compressedFd);
            message = systemError(QStringLiteral("Could not write %1/%2").arg(folderPath, QLatin1String(CompressedLogFileName)));
        } else {
            // gzwrite takes an unsigned count; write in pieces.
            bool ok = true;
            // Pieces of 1 MiB: 2,621,440 bytes go out as 1,048,576 twice, then 524,288. An empty
            // log skips the loop and still gives a valid gzip file.
            for (qsizetype at = 0; ok && at < text.size(); at += 1 << 20) {
                const unsigned length = unsigned(qMin<qsizetype>(1 << 20, text.size() - at));
                ok = ::gzwrite(compressed, text.constData() + at, length) == int(length);
            }
            // gzclose stands first so that it runs even after a failed write. It also writes out
            // what is still buffered, so its result decides whether the file is complete.
            ok = ::gzclose(compressed) == Z_OK && ok;
            if (ok)
                result = folderPath + QLatin1Char('/') + QLatin1String(CompressedLogFileName);
            else
                message = QStringLiteral("Could not compress the log into %1").arg(folderPath);
        }
    }
    // Success and failure both pass here: the uncompressed copy is removed either way.
    if (plain >= 0)
        ::close(plain);
    ::unlinkat(folder, LogFileName, 0);
    ::close(folder);
    return result;
}

// Removes the two known files and then the folder, which rmdir leaves in place if anything else is
// in it. send does not call this, so the attachment outlives a successful xdg-email.
void VLFeedbackMail::removeAttachment()
{
    const QString folderPath = attachmentFolder();
    const int folder = ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    ::unlinkat(folder, CompressedLogFileName, 0);
    ::unlinkat(folder, LogFileName, 0);
    ::close(folder);
    ::rmdir(QFile::encodeName(folderPath).constData());
}

void VLFeedbackMail::send(Finished finished)
{
    QString error;
    VLLogger *logger = VLLogger::sharedLogger();
    const QString attachment = writeCompressedLog(logger->applicationLog(std::chrono::seconds(2)), &error);
    if (attachment.isEmpty()) {
        VLLogWarning(QStringLiteral("Could not attach the log to the feedback mail: %1").arg(error));
        openMailURL(finished);
        return;
    }
    const QString body = QStringLiteral("\n\n") + bodyText();
    // The arguments reach the program without a shell, so spaces and line breaks in them need no
    // quoting.
    const QStringList arguments{QStringLiteral("--subject"), subject(), QStringLiteral("--body"), body,
                                QStringLiteral("--attach"), attachment, supportAddress()};
    runProgram(QStringLiteral("xdg-email"), arguments, [finished, arguments, body, attachment](bool succeeded) {
        if (succeeded) {
            if (finished)
                finished(QStringLiteral("xdg-email"), arguments);
            return;
        }
        VLLogWarning(QStringLiteral("Can not perform sharing with items: (\"%1\", %2)").arg(body.trimmed(), attachment));
        openMailURL(finished);
    });
}
