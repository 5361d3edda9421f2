#include "VLMP4InputCheck.h"

#include "VLFormatInput.h"
#include "VLOpenedFile.h"
#include <VLMedia/mp4/File.h>

extern "C" {
#include <libavformat/avformat.h>
}

VLMP4InputCheck::Outcome VLMP4InputCheck::check(const QStringList &paths,
                                                const QList<std::shared_ptr<VLOpenedFile>> &opened)
{
    Outcome outcome;
    const AVInputFormat *format = VLFormatInput::probeFormat(paths, opened);
    outcome.isMP4 = format && format == av_find_input_format("mov");
    if (!outcome.isMP4)
        return outcome;
    if (paths.size() != 1) {
        outcome.refused = true;
        return outcome;
    }
    vl::mp4::FileSource source;
    if (const std::shared_ptr<VLOpenedFile> file = opened.value(0)) {
        source.descriptor = file->descriptor();
        source.budget = file->budget();
    }
    std::unique_ptr<vl::mp4::File> readable;
    outcome.damage = vl::mp4::File::checkDamage(paths.first(), source, &readable);
    outcome.file = std::move(readable);
    outcome.readableLength = outcome.damage->intactLength();
    outcome.refused = outcome.readableLength >= 0 && outcome.damage->intactSampleCount() == 0;
    if (outcome.damage->has(vl::mp4::DamageReport::OverBudget)) {
        // A check that would cost more than the file may is not skipped:
        // the file is refused.
        outcome.refused = true;
        for (const vl::mp4::DamageReport::Entry &entry : outcome.damage->entries()) {
            if (entry.kind == vl::mp4::DamageReport::OverBudget)
                outcome.refusal = entry.message;
        }
    } else if (outcome.refused) {
        outcome.refusal = QStringLiteral("its sample counts cannot be read safely");
    }
    return outcome;
}
