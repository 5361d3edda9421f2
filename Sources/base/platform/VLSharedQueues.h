#pragma once

class VLOperationQueue;

// The queues the whole program shares, made on first use. Any thread.
class VLSharedQueues {
public:
    // The one concurrent queue every online client completes on.
    static VLOperationQueue *networkingQueue();
};
