#include "core/application/VLMachineBoots.h"

#include "core/controller/VLKeptListFolder.h"

#include <VLMedia/files/VLRecordOwner.h>

#include <QFile>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString BootsName = QStringLiteral("machine-boots");

// The record's lines, each made of its fields (one for a boot, three or four
// for an end: four name the process's pid namespace), in order, none twice.
QStringList bootsLines(const QByteArray &text)
{
    QStringList lines;
    for (const QByteArray &line : text.split('\n')) {
        QStringList fields;
        for (const QByteArray &part : line.simplified().left(160).split(' ')) {
            if (const QString field = VLRecordOwner::field(QString::fromLatin1(part)); !field.isEmpty())
                fields.append(field);
        }
        if (fields.size() != 1 && fields.size() != 3 && fields.size() != 4)
            continue;
        if (const QString joined = fields.join(QLatin1Char(' ')); !lines.contains(joined))
            lines.append(joined);
    }
    return lines;
}

} // namespace

QStringList VLMachineBoots::parse(const QByteArray &text)
{
    QStringList boots;
    for (const QString &line : bootsLines(text)) {
        const QString boot = line.section(QLatin1Char(' '), 0, 0);
        if (!boots.contains(boot))
            boots.append(boot);
    }
    return boots;
}

QStringList VLMachineBoots::parseEnded(const QByteArray &text)
{
    QStringList ended;
    for (const QString &line : bootsLines(text)) {
        if (line.contains(QLatin1Char(' ')))
            ended.append(line);
    }
    return ended;
}

namespace {

std::mutex bootsMutex;

// The record's file at `path`, where it proves what it says: a regular file
// of this user's under one name, that no one else may write. "" with why
// otherwise (no record is no problem).
bool bootsFileProven(const QString &path, QString *problem)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0
        || status.st_nlink != 1) {
        *problem = QStringLiteral("%1 (mode %2, %3 name(s)) could have been written by someone other than you, so "
                                  "it proves nothing")
                       .arg(path, QString::number(status.st_mode & 07777, 8))
                       .arg(status.st_nlink);
        return false;
    }
    return true;
}

// The lines recorded in every folder of the user's (one made under another
// name when the first was taken holds the record as well); false where a
// record was refused (its lines are not among them).
bool bootsRecorded(const VLKeptListFolder &folder, QStringList *lines, QString *problem)
{
    bool proven = true;
    for (const QString &place : folder.folders()) {
        const QString path = place + QLatin1Char('/') + BootsName;
        QByteArray text;
        QString unread;
        if (!bootsFileProven(path, problem)) {
            proven = false;
            continue;
        }
        if (!folder.read(path, &text, &unread) || !bootsFileProven(path, problem))
            continue;
        for (const QString &line : bootsLines(text)) {
            if (!lines->contains(line))
                lines->append(line);
        }
    }
    return proven;
}

// Written under a name of its own and renamed into place (0600): a record
// refused is replaced, never written into.
bool bootsWrite(const VLKeptListFolder &folder, QStringList lines, QString *problem)
{
    while (lines.size() > VLMachineBoots::Limit)
        lines.removeFirst();
    const QString place = folder.usableFolder(problem);
    return !place.isEmpty() && folder.write(place, BootsName, lines.join(QLatin1Char('\n')).toLatin1() + '\n', true, problem);
}

void bootsHandOn(const QStringList &lines)
{
    const QByteArray text = lines.join(QLatin1Char('\n')).toLatin1();
    VLRecordOwner::setThisMachinesBoots(VLMachineBoots::parse(text));
    VLRecordOwner::setEndedOwners(VLMachineBoots::parseEnded(text));
}

} // namespace

bool VLMachineBoots::noteThisBoot(const QString &root, QString *problem)
{
    std::lock_guard lock(bootsMutex);
    const VLKeptListFolder folder(root);
    QStringList lines;
    QString refused;
    const bool proven = bootsRecorded(folder, &lines, &refused);
    const QString boot = VLRecordOwner::thisBoot();
    bool noted = proven;
    if (!proven || (!boot.isEmpty() && !lines.contains(boot))) {
        if (!boot.isEmpty() && !lines.contains(boot))
            lines.append(boot);
        noted = bootsWrite(folder, lines, problem) && proven;
    }
    if (!proven)
        *problem = refused + (problem->isEmpty() || *problem == refused ? QString() : QStringLiteral("; ") + *problem);
    bootsHandOn(lines);
    return noted;
}

bool VLMachineBoots::noteThisProcessEnded(QString *problem, const QString &root)
{
    std::lock_guard lock(bootsMutex);
    const VLKeptListFolder folder(root.isEmpty() ? VLKeptListFolder::systemRoot() : root);
    QStringList lines;
    QString refused;
    bootsRecorded(folder, &lines, &refused);
    lines.append(VLRecordOwner::current().endedNote());
    return bootsWrite(folder, lines, problem);
}

bool VLMachineBoots::disown(const QString &boot, QString *problem, const QString &root)
{
    std::lock_guard lock(bootsMutex);
    const VLKeptListFolder folder(root.isEmpty() ? VLKeptListFolder::systemRoot() : root);
    VLRecordOwner::forgetBoot(boot);
    QStringList lines;
    QString refused;
    bootsRecorded(folder, &lines, &refused);
    const QString id = VLRecordOwner::field(boot);
    const qsizetype before = lines.size();
    lines.removeIf([&id](const QString &line) { return line.section(QLatin1Char(' '), 0, 0) == id; });
    return lines.size() == before || bootsWrite(folder, lines, problem);
}
