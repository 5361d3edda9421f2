/*
 * Reads a block of stream attributes that starts at a given offset in an information file. The
 * video record comes first, then the audio count and records, then the subpicture count and
 * records. Counts above the limit are logged and lowered, so the loops stay within the room each
 * table has.
 */
#include "VLIFOStreamAttributes.h"

#include "VLIFOBytes.h"
#include "VLMedia/VLMedia.h"

VLIFOStreamAttributes VLIFOStreamAttributes::read(const VLIFOBytes &file, int64_t offset, Kind kind)
{
    VLIFOStreamAttributes result;
    result.video = VLVideoAttributes::initWithData(file.mid(offset, 2));

    int audioCount = file.u16(offset + 2);
    if (audioCount > 8) {
        VLMEDIA_LOG_WARN("The number of audio streams cannot be greater than 8.");
        // A ninth record would start at offset + 68, beyond the room for audio.
        audioCount = 8;
    }
    if (audioCount != 0) {
        QList<std::shared_ptr<VLAudioAttributes>> audio;
        for (int i = 0; i < audioCount; ++i)
            audio.append(VLAudioAttributes::initWithData(file.mid(offset + 4 + 8 * i, 8)));
        result.audio = audio;
    }

    // The subpicture count follows the room for 8 audio records.
    const int64_t subpictureOffset = offset + 4 + 8 * 8 + 16;
    // 4 + 64 + 16 is 84, so a block at 0x100 has this count at 0x154.
    int subpictureCount = file.u16(subpictureOffset);
    if (kind == Kind::Menu) {
        if (subpictureCount >= 2)
            VLMEDIA_LOG_WARN("The number of subpicture streams cannot be greater than one.");
        // A menu count of 5 is read as 1, and 0 stays 0.
        subpictureCount = subpictureCount != 0 ? 1 : 0;
    } else if (subpictureCount > 32) {
        VLMEDIA_LOG_WARN("The number of subpicture streams cannot be greater than 32.");
        subpictureCount = 32;
    }
    for (int i = 0; i < subpictureCount; ++i)
        result.subpictures.append(VLSubpictureAttributes::initWithData(file.mid(subpictureOffset + 2 + 6 * i, 6)));
    return result;
}
