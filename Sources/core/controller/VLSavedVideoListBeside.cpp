#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLSavedVideoListPrivate.h"

#include "VLLogger.h"

#include <VLMedia/files/VLRecordOwner.h>

#include <QDateTime>
#include <QFileInfo>

#include <unistd.h>

// Saves beside the list: their names, and what the user is told of where
// this session's videos went.

QString savedListSibling(const QString &list, const QString &infix)
{
    // The owner in full (machine, boot, pid namespace, process): launches in
    // pid namespaces of their own may all be process 1 of one machine and
    // boot. The time only orders the names for the eye.
    const QFileInfo info(list);
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') + infix
                         + QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                         + QLatin1Char('-') + VLRecordOwner::nameTag() + QLatin1Char('-')
                         + QString::number(qint64(::getpid()));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString path = stem + suffix;
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = stem + QLatin1Char('-') + QString::number(n) + suffix;
    return path;
}

void VLSavedVideoList::Shared::goesBeside(const QString &why)
{
    VLLogError(QStringLiteral("%1; that list is left as it is, and the videos of this session go beside it").arg(why));
    std::lock_guard lock(mutex);
    besideWhy = why;
    besideWhyTold = false;
}

QString VLSavedVideoList::Shared::besidePlaced(bool written, const QString &placed, const QString &reason)
{
    std::lock_guard lock(mutex);
    if (placed == path)
        return {};
    if (!written) {
        // Why it goes beside the list is told at once; where, once a save
        // there is written.
        if (besideWhy.isEmpty() || besideWhyTold)
            return {};
        besideWhyTold = true;
        return QStringLiteral("%1; that list is left as it is, and the videos of this session cannot be saved beside "
                              "it either (%2: %3)")
            .arg(besideWhy, placed, reason);
    }
    QString told;
    if (!besideWhy.isEmpty()) {
        told = QStringLiteral("%1; that list is left as it is, and the videos of this session are saved beside it as "
                              "%2, which the next launch takes in")
                   .arg(besideWhy, placed);
    } else if (!besideTold.isEmpty() && besideTold != placed) {
        told = QStringLiteral("The videos of this session are saved beside the list as %1, which the next launch takes "
                              "in: %2, the name chosen first, was taken by another save beside the list meanwhile, which "
                              "is left as it is")
                   .arg(placed, besideTold);
    }
    besideWhy.clear();
    besideTold = placed;
    return told;
}
