#include "core/application/VLMachineBoots.h"

#include "core/controller/VLKeptListFolder.h"

#include <VLMedia/files/VLRecordOwner.h>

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

bool VLMachineBoots::noteThisBoot(const QString &root, QString *problem)
{
    const VLKeptListFolder folder(root);
    QStringList boots;
    // Every folder of the user's: one made under another name when the
    // first was taken holds the record as well.
    for (const QString &place : folder.folders()) {
        QByteArray text;
        QString unread;
        if (folder.read(place + QLatin1Char('/') + BootsName, &text, &unread)) {
            for (const QString &boot : parse(text)) {
                if (!boots.contains(boot))
                    boots.append(boot);
            }
        }
    }
    const QString boot = VLRecordOwner::thisBoot();
    bool noted = true;
    if (!boot.isEmpty() && !boots.contains(boot)) {
        boots.append(boot);
        while (boots.size() > Limit)
            boots.removeFirst();
        const QString place = folder.usableFolder(problem);
        noted = !place.isEmpty() && folder.write(place, BootsName, boots.join(QLatin1Char('\n')).toLatin1() + '\n', true, problem);
    }
    VLRecordOwner::setThisMachinesBoots(boots);
    return noted;
}
