// libFuzzer target for the release-name parser, which reads the names of the
// files a user opens: any text splits into elements without a crash or a
// hang, with every option on and with every option off, and every element
// has a value.
#include "rules/releasename/VLReleaseNameParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    VLReleaseNameOptions nothingButTheSplit;
    nothingButTheSplit.parseEpisodeNumber = false;
    nothingButTheSplit.parseEpisodeTitle = false;
    nothingButTheSplit.parseFileExtension = false;
    nothingButTheSplit.parseReleaseGroup = false;
    for (const VLReleaseNameOptions &options : {VLReleaseNameOptions{}, nothingButTheSplit})
        for (const VLReleaseNameElement &element : VLReleaseNameParser::parse(name, options))
            if (element.value.isEmpty())
                std::abort();
    return 0;
}
