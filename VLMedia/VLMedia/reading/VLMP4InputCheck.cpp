#include "VLMP4InputCheck.h"

#include "VLFormatInput.h"
#include <VLMedia/mp4/File.h>

extern "C" {
#include <libavformat/avformat.h>
}

VLMP4InputCheck::Outcome VLMP4InputCheck::check(const QStringList &paths)
{
    Outcome outcome;
    const AVInputFormat *format = VLFormatInput::probeFormat(paths);
    outcome.isMP4 = format && format == av_find_input_format("mov");
    if (!outcome.isMP4)
        return outcome;
    if (paths.size() != 1) {
        outcome.refused = true;
        return outcome;
    }
    outcome.damage = vl::mp4::File::checkDamage(paths.first());
    outcome.readableLength = outcome.damage->intactLength();
    outcome.refused = outcome.readableLength >= 0 && outcome.damage->intactSampleCount() == 0;
    return outcome;
}
