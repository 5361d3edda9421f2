// The Matroska structure walk on arbitrary files. The walk reads through
// libebml's file callback, so each input goes through a temporary file.
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMetaData.h>

#include <QTemporaryFile>
#include <QUrl>

#include <cstddef>
#include <cstdint>

// libebml and libmatroska are built without frame pointers: only full stacks
// tell their own leaks (tests/sanitizers/lsan.supp) from the walk's.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // With a sink the walk makes its lines, the values' texts among them.
    static const bool sinking = [] {
        VLMedia::sharedMedia()->setLogCallback([](const VLLogRecord &) {});
        return true;
    }();
    (void)sinking;
    QTemporaryFile file;
    if (!file.open())
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.flush();
    VLMetaData::initWithMKVURL(QUrl::fromLocalFile(file.fileName()));
    return 0;
}
