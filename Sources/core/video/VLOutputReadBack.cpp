/*
 * Checks that the output exists as a regular file before asking the job to check its content, and
 * answers the first problem as text.
 */
#include "core/video/VLOutputReadBack.h"

#include <VLMedia/VLJob.h>

#include <QFileInfo>

QString VLOutputReadBack::problem(const QUrl &output, const VLJob &job)
{
    const QString path = output.toLocalFile();
    if (!QFileInfo(path).isFile())
        return QStringLiteral("The output \u201c%1\u201d is missing.").arg(path);
    VLError error;
    if (!job.checkOutput(output, &error))
        return error.localizedDescription();
    return {};
}
