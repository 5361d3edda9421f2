// The ASS script splitter and override-code parser on arbitrary text.
#include <VLMedia/bitstream/VLASSOverrideParser.h>
#include <VLMedia/bitstream/VLASSScript.h>

#include <cstddef>
#include <cstdint>

// Gives the same bytes to the script parser, the dialogue splitter and the override parser, and
// checks only the last one's output, by its length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    VLASSScript::parse(text);
    VLASSScript::splitDialog(text);

    size_t runBytes = 0;
    VLASSOverrideParser::Callbacks callbacks;
    callbacks.text = [&](const QByteArray &run) { runBytes += size_t(run.size()); };
    callbacks.move = [](int, int, int, int, int, int) {};
    callbacks.fontName = [](const std::optional<QByteArray> &) {};
    VLASSOverrideParser::parse(callbacks, text);
    // The text runs together may not outgrow the input: 10 bytes in, at most 10 out.
    if (runBytes > size)
        __builtin_trap();
    return 0;
}
