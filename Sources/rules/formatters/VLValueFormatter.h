#pragma once

#include <QString>
#include <QVariant>

#include <memory>

// Converts between an action value's text and the value set on the video, and
// back to text for labels and exported rules. Formatters keep no state; make
// one per use.
class VLValueFormatter {
public:
    // The formatter classes the action catalogue names.
    enum class Kind { None, PlainNumber, Number, Date, Array, URL, Image };

    virtual ~VLValueFormatter();

    // Text to value. An invalid value with a true answer means "no value";
    // false comes only with an error description.
    virtual bool getObjectValue(QVariant *value, const QString &text, QString *errorDescription) const = 0;
    // Value to text; a null QString means no text.
    virtual QString stringForObjectValue(const QVariant &value) const = 0;

    // A new formatter of the kind; nullptr for None.
    static std::unique_ptr<VLValueFormatter> make(Kind kind);
    // "VLNumberFormatter", ...; empty for None.
    static QString className(Kind kind);
};
