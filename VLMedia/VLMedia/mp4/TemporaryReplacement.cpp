#include "TemporaryReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/xattr.h>
#include <vector>

namespace vl::mp4 {

namespace {

// Tags and other user attributes of `from` onto `to`; what cannot be copied is left.
void copyUserAttributes(const QByteArray &from, const QByteArray &to)
{
    const ssize_t listSize = ::listxattr(from.constData(), nullptr, 0);
    if (listSize <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(listSize));
    const ssize_t got = ::listxattr(from.constData(), names.data(), names.size());
    if (got <= 0)
        return;
    for (size_t i = 0; i < size_t(got);) {
        const char *name = names.data() + i;
        i += strlen(name) + 1;
        if (strncmp(name, "user.", 5) != 0)
            continue;
        const ssize_t valueSize = ::getxattr(from.constData(), name, nullptr, 0);
        if (valueSize < 0)
            continue;
        std::vector<char> value(static_cast<size_t>(valueSize));
        if (::getxattr(from.constData(), name, value.data(), value.size()) == valueSize)
            ::setxattr(to.constData(), name, value.data(), value.size(), 0);
    }
}

} // namespace

TemporaryReplacement::TemporaryReplacement(QString target) : m_target(std::move(target)) {}

TemporaryReplacement::~TemporaryReplacement()
{
    m_out.close();
    if (!m_committed && !m_path.isEmpty())
        QFile::remove(m_path);
}

Result TemporaryReplacement::open()
{
    const QFileInfo targetInfo(m_target);
    QTemporaryFile temporary(targetInfo.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(targetInfo.fileName())));
    temporary.setAutoRemove(false);
    if (!temporary.open())
        return Result(Result::OpenFailed, QStringLiteral("cannot create a temporary file beside %1").arg(m_target));
    m_path = temporary.fileName();
    temporary.close();
    if (!m_out.open(m_path, FileHandle::Mode::Create))
        return Result(Result::OpenFailed, QStringLiteral("cannot open %1").arg(m_path));
    return {};
}

Result TemporaryReplacement::writeFailure() const
{
    return Result(m_out.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write %1").arg(m_path));
}

Result TemporaryReplacement::commit(bool keepAttributes)
{
    if (!m_out.flush() || !m_out.sync())
        return writeFailure();
    m_out.close();
    if (QFileInfo::exists(m_target)) {
        QFile::setPermissions(m_path, QFile::permissions(m_target));
        if (keepAttributes)
            copyUserAttributes(QFile::encodeName(m_target), QFile::encodeName(m_path));
    }
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_target).constData()) != 0)
        return Result(Result::WriteFailed, QStringLiteral("cannot replace %1").arg(m_target));
    m_committed = true;
    return {};
}

} // namespace vl::mp4
