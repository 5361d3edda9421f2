#include "VLTemporaryOutput.h"

#include "VLJob.h"

QStringList VLTemporaryOutput::namePrefixes()
{
    return {VLJob::optimizingCopyPrefix(), VLJob::temporaryOutputPrefix()};
}

bool VLTemporaryOutput::isTemporaryOutputName(const QString &fileName)
{
    for (const QString &prefix : namePrefixes()) {
        // The prefix alone is no name the program makes.
        if (fileName.size() > prefix.size() && fileName.startsWith(prefix) && !fileName.contains(QLatin1Char('/')))
            return true;
    }
    return false;
}
