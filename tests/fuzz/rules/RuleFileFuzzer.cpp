// libFuzzer target for the reader of .rule files: any bytes give rules or an
// error, and every rule read has the parts a rule must have.
#include "rules/model/VLRule.h"

#include "VLLogger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // What the reader logs about damage would be most of the work.
    static const bool quiet = [] {
        VLLogger::sharedLogger()->setLogLevel(0);
        return true;
    }();
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    VLError error;
    const QList<VLRule::Pointer> rules = VLRule::rulesWithFileData(bytes, &error);
    if (rules.isEmpty() && error.isNull())
        std::abort(); // refused without saying why
    for (const VLRule::Pointer &rule : rules)
        (void)rule->dictionaryRepresentation();
    if (!rules.isEmpty())
        (void)VLRule::fileData(rules);
    return 0;
}
