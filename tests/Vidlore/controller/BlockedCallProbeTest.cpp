// What the kernel tells of a thread held in a call on a file, seen through
// VLBlockedCallProbe: the file, by its descriptor or by the name the call was
// given (absolute, relative to a folder's descriptor, relative to the current
// folder), the kind of call, and an identity that holds while the call has
// not returned. A FIFO holds its opener and its reader until the test lets
// them go, as a drive that does not answer holds its caller.
#include "core/controller/VLBlockedCallProbe.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Call = VLBlockedCallProbe::FileCall;

std::optional<Call> callOn(const QString &file)
{
    for (const Call &call : VLBlockedCallProbe::callsOnFiles()) {
        if (call.file == file)
            return call;
    }
    return std::nullopt;
}

TEST(BlockedCallProbe, TellsTheFileAThreadIsHeldOnAndTheCallWhileItHasNotReturned)
{
    QTemporaryDir folder;
    // The kernel's name for the folder, which the probe reports.
    const QString real = QDir(folder.path()).canonicalPath();
    const QString fifo = real + QStringLiteral("/held");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int folderDescriptor = ::open(QFile::encodeName(real).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderDescriptor, 0);

    struct Case {
        const char *what;
        Call::Kind kind;
        // Holds the calling thread on the FIFO until a writer comes.
        std::function<void()> held;
    };
    const Case cases[] = {
        {"opened by its absolute name", Call::Kind::ByName,
         [&] { ::close(::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC)); }},
        {"opened by a name relative to its folder's descriptor", Call::Kind::ByName,
         [&] { ::close(::openat(folderDescriptor, "held", O_RDONLY | O_CLOEXEC)); }},
        {"read through its descriptor", Call::Kind::Reads,
         [&] {
             const int descriptor = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ::fcntl(descriptor, F_SETFL, 0);
             char byte = 0;
             // A writer that comes and goes first, so that the read waits.
             const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
             [[maybe_unused]] const ssize_t read = ::read(descriptor, &byte, 1);
             ::close(writer);
             ::close(descriptor);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::thread thread(c.held);
        std::optional<Call> first;
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the thread to be held on the FIFO"), [&] {
            first = callOn(fifo);
            return first.has_value();
        }));
        EXPECT_EQ(int(first->kind), int(c.kind));
        // The same call, still held.
        const std::optional<Call> again = callOn(fifo);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->identity, first->identity);

        // A writer lets it go: the call returns and is no longer told.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (c.kind == Call::Kind::Reads) {
            ASSERT_GE(writer, 0);
            EXPECT_EQ(::write(writer, "x", 1), 1);
        }
        thread.join();
        if (writer >= 0)
            ::close(writer);
        EXPECT_FALSE(callOn(fifo).has_value());
    }
    ::close(folderDescriptor);
}

} // namespace
