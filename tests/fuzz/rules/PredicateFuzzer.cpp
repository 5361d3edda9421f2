// libFuzzer target for the predicate text of rule files: any bytes parse to a
// tree or an error, and a tree written back parses to an equal tree. The
// written form puts parentheses where precedence made them unneeded, so a
// text nested right up to the parser's limit can be written past it; only
// then may the written text be refused, and only as too deeply nested.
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
    if (!again && error.contains(QLatin1String("too deeply nested")))
        return 0;
    if (!again || !(*again == *predicate))
        std::abort();
    return 0;
}
