// libFuzzer target for the reader of the saved list of videos: whatever file
// lies at its place (cut short, bytes changed) is read for what is whole.
#include "../FuzzInput.h"

#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedVideoList.h"

#include "VLLogger.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // What the reader logs about damage would be most of the work.
    static const bool quiet = [] {
        VLLogger::sharedLogger()->setLogLevel(0);
        return true;
    }();
    (void)quiet;
    FuzzInputFile input(data, size);
    if (!input.isOpen())
        return 0;
    const VLSavedVideoList list(input.path(), [] { return QCborMap(); });
    bool damaged = false;
    QCborMap state = list.load(&damaged);
    // The removals it carries, read as the launch reads them (a reader that
    // predates them passes over the key), and carried into a save.
    const VLSavedListEdits::Removals removals = VLSavedListEdits::removalsOf(state);
    VLSavedListEdits::setRemovals(state, removals);
    return 0;
}
