// libFuzzer target for what the watch-folder helper reads back from disk:
// its snapshot (an XML property list of strings) and the entries' states (a
// dictionary of strings), the application's record of its writes, and the
// mark on a file, which any copied file may carry with any bytes.
#include "../FuzzInput.h"

#include "VLPropertyList.h"

#include <VLMedia/files/VLWrittenFileMark.h>
#include <VLMedia/files/VLWrittenFileRecord.h>

#include <QMap>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    QStringList entries;
    if (VLPropertyList::stringArrayFromData(bytes, &entries)) {
        for (const QString &entry : std::as_const(entries))
            (void)VLPropertyList::canStore(entry);
    }
    QMap<QString, QString> states;
    (void)VLPropertyList::stringDictionaryFromData(bytes, &states);

    // The record as the helper reads it: through its file.
    FuzzInputFile input(data, size);
    if (input.isOpen()) {
        const VLWrittenFileRecord record(input.path());
        for (const VLWrittenFileRecord::Entry &entry : VLWrittenFileRecord::parse(bytes))
            (void)record.contains(entry);
    }

    // A mark that parses is written back the same.
    if (const std::optional<VLWrittenFileMark::Value> mark = VLWrittenFileMark::parse(bytes)) {
        if (VLWrittenFileMark::parse(VLWrittenFileMark::format(*mark)) != mark)
            __builtin_trap();
    }
    return 0;
}
