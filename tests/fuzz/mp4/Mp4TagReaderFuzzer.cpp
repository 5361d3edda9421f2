// libFuzzer target for reading tags from MP4 files: the iTunes-style items
// with their property-list (iTunMOVI) and rating (iTunEXTC) texts, cover art
// and the platform metadata items, the way opening a movie reads them.
#include "../FuzzInput.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Log.h>
#include <VLMedia/platform/VLArchive.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vl::mp4::Log::setLevel(vl::mp4::Log::None);
    FuzzInputFile input(data, size);
    if (!input.isOpen())
        return 0;
    if (std::unique_ptr<vl::mp4::File> file = vl::mp4::File::read(input.path())) {
        const std::shared_ptr<VLMetaData> record = VLMetaData::initWithFile(file.get());
        // Every value the record read is one the application shows or archives.
        for (const QString &key : record->allKeys())
            (void)record->value(key);
        (void)record->archive();
    }
    return 0;
}
