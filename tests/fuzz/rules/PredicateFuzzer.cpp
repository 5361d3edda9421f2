// libFuzzer target for the predicate text of rule files: any bytes parse to a
// tree or an error, and a tree written back parses to an equal tree.
#include "rules/predicate/VLPredicate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto predicate = VLPredicate::parse(text, &error);
    if (!predicate)
        return 0;
    const auto again = VLPredicate::parse(predicate->format(), &error);
    if (!again || !(*again == *predicate))
        std::abort();
    return 0;
}
