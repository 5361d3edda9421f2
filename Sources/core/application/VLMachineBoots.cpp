#include "core/application/VLMachineBoots.h"

#include "core/controller/VLKeptListFolder.h"

#include <VLMedia/files/VLRecordOwner.h>

#include <mutex>

namespace {

const QString BootsName = QStringLiteral("machine-boots");

} // namespace

QStringList VLMachineBoots::parse(const QByteArray &text)
{
    QStringList boots;
    for (const QByteArray &line : text.split('\n')) {
        const QString boot = VLRecordOwner::field(QString::fromLatin1(line.trimmed().left(64)));
        if (!boot.isEmpty() && !boots.contains(boot))
            boots.append(boot);
    }
    return boots;
}

namespace {

std::mutex bootsMutex;

// The boots recorded in every folder of the user's (one made under another
// name when the first was taken holds the record as well).
QStringList bootsRecorded(const VLKeptListFolder &folder)
{
    QStringList boots;
    for (const QString &place : folder.folders()) {
        QByteArray text;
        QString unread;
        if (folder.read(place + QLatin1Char('/') + BootsName, &text, &unread)) {
            for (const QString &boot : VLMachineBoots::parse(text)) {
                if (!boots.contains(boot))
                    boots.append(boot);
            }
        }
    }
    return boots;
}

bool bootsWrite(const VLKeptListFolder &folder, const QStringList &boots, QString *problem)
{
    const QString place = folder.usableFolder(problem);
    return !place.isEmpty() && folder.write(place, BootsName, boots.join(QLatin1Char('\n')).toLatin1() + '\n', true, problem);
}

} // namespace

bool VLMachineBoots::noteThisBoot(const QString &root, QString *problem)
{
    std::lock_guard lock(bootsMutex);
    const VLKeptListFolder folder(root);
    QStringList boots = bootsRecorded(folder);
    const QString boot = VLRecordOwner::thisBoot();
    bool noted = true;
    if (!boot.isEmpty() && !boots.contains(boot)) {
        boots.append(boot);
        while (boots.size() > Limit)
            boots.removeFirst();
        noted = bootsWrite(folder, boots, problem);
    }
    VLRecordOwner::setThisMachinesBoots(boots);
    return noted;
}

bool VLMachineBoots::disown(const QString &boot, QString *problem, const QString &root)
{
    std::lock_guard lock(bootsMutex);
    const VLKeptListFolder folder(root.isEmpty() ? VLKeptListFolder::systemRoot() : root);
    VLRecordOwner::forgetBoot(boot);
    QStringList boots = bootsRecorded(folder);
    if (boots.removeAll(VLRecordOwner::field(boot)) == 0)
        return true;
    return bootsWrite(folder, boots, problem);
}
