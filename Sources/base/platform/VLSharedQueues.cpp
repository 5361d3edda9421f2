/*
 * Makes the queue on the first call, with at most 25 operations at once, and never destroys it.
 */
#include "base/platform/VLSharedQueues.h"

#include "base/platform/VLOperationQueue.h"

VLOperationQueue *VLSharedQueues::networkingQueue()
{
    static VLOperationQueue *queue = new VLOperationQueue(QStringLiteral("org.vidlore.Vidlore.networking"), 25);
    return queue;
}
