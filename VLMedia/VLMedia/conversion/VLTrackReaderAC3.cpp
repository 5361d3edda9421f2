/*
 * Re-times each sample without a duration before the base class hands it on; the null end mark has
 * nothing to copy.
 */
#include "VLTrackReaderAC3.h"

void VLTrackReaderAC3::processSample(const VLSampleBufferRef &sample)
{
    if (!sample) {
        passToTrack(nullptr);
        return;
    }
    VLTrackReader::processSample(
        sample->copyWithNewTiming({VLTime::invalid(), sample->presentationTimeStamp(), sample->decodeTimeStamp()}));
}
