// libFuzzer target for the tag writer on a parsed file: the tags of any file
// the library accepts for modification are read, changed and written back in
// place; a file that was saved must read back with the tags written.
#include "../FuzzInput.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Log.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vl::mp4::Log::setLevel(vl::mp4::Log::None);
    FuzzInputFile input(data, size);
    if (!input.isOpen())
        return 0;
    std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(input.path());
    if (!file)
        return 0;
    const std::shared_ptr<VLMetaData> record = VLMetaData::initWithFile(file.get());
    const QString name = QStringLiteral("Fuzzed \u00e9 name");
    record->setValue(QStringLiteral("name"), name);
    record->setValue(QStringLiteral("actors"), QStringList{QStringLiteral("One"), QStringLiteral("Two")});
    record->setValue(QStringLiteral("episodeNumber"), 7);
    const bool written = record->writeToFile(file.get());
    if (!file->close() || !written)
        return 0;

    std::unique_ptr<vl::mp4::File> again = vl::mp4::File::read(input.path());
    if (!again)
        std::abort(); // a saved file that no longer parses
    const std::shared_ptr<VLMetaData> reread = VLMetaData::initWithFile(again.get());
    if (reread->value(QStringLiteral("name")).toString() != name)
        std::abort(); // a written tag that does not read back
    return 0;
}
