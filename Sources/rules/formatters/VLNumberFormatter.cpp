/*
 * Reads a number from text by trying ever looser readings: arithmetic, then a number in the
 * locale, then whatever number the text begins with. Reading always returns true, so callers
 * cannot tell a typed 0 from unreadable text.
 */
#include "rules/formatters/VLNumberFormatter.h"

#include "VLLogger.h"
#include "rules/formatters/VLPlainNumberFormatter.h"

#include <muParser.h>

#include <QLocale>

#include <cmath>
#include <cstdlib>

namespace {


QVariant numberValue(double number)
{
    // The limit keeps the cast within the range of qint64, which ends near 9.22e18. So 6.0 is
    // stored as the integer 6, while 2.5 and larger values stay doubles.
    if (number == std::trunc(number) && std::fabs(number) < 9.0e18)
        return QVariant::fromValue(qint64(number));
    return number;
}

} // namespace

std::optional<double> VLNumberFormatter::evaluate(const QString &expression, QString *failureReason)
{
    // muparser reads "a, b" as two expressions and answers the last one.
    if (expression.contains(QLatin1Char(','))) {
        if (failureReason)
            *failureReason = QStringLiteral("More than one expression");
        return std::nullopt;
    }
    try {
        mu::Parser parser;
        parser.SetExpr(expression.toStdString());
        const double result = parser.Eval();
        // Infinity and NaN count as failure, so the caller moves on to the next reading.
        if (!std::isfinite(result)) {
            if (failureReason)
                *failureReason = QStringLiteral("The result is not a finite number");
            return std::nullopt;
        }
        return result;
    } catch (const mu::Parser::exception_type &error) {
        if (failureReason)
            *failureReason = QString::fromStdString(error.GetMsg());
    } catch (const std::exception &error) {
        if (failureReason)
            *failureReason = QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}

bool VLNumberFormatter::getObjectValue(QVariant *value, const QString &text, QString *) const
{
    if (!value)
        return true;
    if (text.trimmed().isEmpty()) {
        *value = QVariant::fromValue(qint64(0));
        return true;
    }
    QString reason;
    if (const auto result = evaluate(text, &reason)) {
        *value = numberValue(*result);
        return true;
    }
    VLLogInfo(QStringLiteral("Math Parsing of \"%1\" failed: %2").arg(text, reason));

    bool ok = false;
    // In a locale with a decimal comma, "1,5" is refused by evaluate because of the comma and is
    // read here as 1.5.
    const double number = QLocale().toDouble(text, &ok);
    if (ok) {
        *value = numberValue(number);
        return true;
    }
    // The leading number, as the C library reads it; 0 when there is none.
    const QByteArray bytes = text.toUtf8();
    // strtod also accepts words such as "inf" and "nan", hence the finite check below.
    const double leading = std::strtod(bytes.constData(), nullptr);
    *value = leading != 0 && std::isfinite(leading) ? QVariant(leading) : QVariant::fromValue(qint64(0));
    return true;
}

QString VLNumberFormatter::stringForObjectValue(const QVariant &value) const
{
    // Anything strictly between -1 and 1 gives no text: 0.7 is empty, although rounding would make
    // it 1.
    if (!VLPlainNumberFormatter::isNumber(value) || std::trunc(value.toDouble()) == 0)
        return {};
    return VLPlainNumberFormatter::noStyleText(value);
}
