#include "core/controller/VLTemporaryOutputCleanup.h"

#include "VLUserPrompt.h"

#include <VLMedia/files/VLLeftoverCleanup.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>

QString VLTemporaryOutputCleanup::journalPath(const QString &stateFolder)
{
    return stateFolder + QStringLiteral("/temporaries.journal");
}

int VLTemporaryOutputCleanup::removeLeftovers(const QString &stateFolder, const std::function<bool()> &stop)
{
    const QString path = journalPath(stateFolder);
    std::shared_ptr<VLTemporaryFileJournal> journal = VLTemporaryFileJournal::shared();
    if (!journal || journal->path() != path)
        journal = std::make_shared<VLTemporaryFileJournal>(path);
    return VLLeftoverCleanup::run(*journal, stop, [](const QString &message) {
        VLUserPrompt::shared()->presentError(message);
    });
}

void VLTemporaryOutputCleanup::startRecording(const QString &stateFolder)
{
    VLTemporaryFileJournal::setShared(std::make_shared<VLTemporaryFileJournal>(journalPath(stateFolder)));
}
