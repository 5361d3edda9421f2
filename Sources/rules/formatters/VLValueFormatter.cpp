/*
 * Maps a formatter kind to a new formatter object and to its class name. Both switches list the
 * same kinds, so a new kind needs a case in each of them.
 */
#include "rules/formatters/VLValueFormatter.h"

#include "rules/formatters/VLArrayFormatter.h"
#include "rules/formatters/VLDateFormatter.h"
#include "rules/formatters/VLImageFormatter.h"
#include "rules/formatters/VLNumberFormatter.h"
#include "rules/formatters/VLPlainNumberFormatter.h"
#include "rules/formatters/VLURLFormatter.h"

// Virtual, because make() hands out derived objects that are deleted through a pointer to this
// base.
VLValueFormatter::~VLValueFormatter() = default;

std::unique_ptr<VLValueFormatter> VLValueFormatter::make(Kind kind)
{
    switch (kind) {
    case Kind::None: return nullptr;
    case Kind::PlainNumber: return std::make_unique<VLPlainNumberFormatter>();
    case Kind::Number: return std::make_unique<VLNumberFormatter>();
    case Kind::Date: return std::make_unique<VLDateFormatter>();
    case Kind::Array: return std::make_unique<VLArrayFormatter>();
    case Kind::URL: return std::make_unique<VLURLFormatter>();
    case Kind::Image: return std::make_unique<VLImageFormatter>();
    }
    // Reached only for a number cast to Kind that matches no enumerator; the caller gets nullptr,
    // as for None.
    return nullptr;
}

QString VLValueFormatter::className(Kind kind)
{
    switch (kind) {
    case Kind::None: return {};
    case Kind::PlainNumber: return QStringLiteral("VLPlainNumberFormatter");
    case Kind::Number: return QStringLiteral("VLNumberFormatter");
    case Kind::Date: return QStringLiteral("VLDateFormatter");
    case Kind::Array: return QStringLiteral("VLArrayFormatter");
    case Kind::URL: return QStringLiteral("VLURLFormatter");
    case Kind::Image: return QStringLiteral("VLImageFormatter");
    }
    return {};
}
