#pragma once

#include <QString>
#include <QVariant>

// The object the rules read and change: predicates and naming patterns read
// values by key path, actions set values by key path or perform operations of
// the target by name. A key path may begin with "self."; "metaData.",
// "movieMetadata." and "trackMetadata." reach the video's tag records.
//
// Values are QVariants: texts (QString), lists (QStringList or QVariantList),
// numbers, dates (QDateTime), file locations (QUrl) and pictures (QImage). An
// invalid QVariant is nil.
class VLRuleTarget {
public:
    virtual ~VLRuleTarget();

    // found = false: no such key (distinct from a nil value, which is an
    // invalid QVariant). A key that can only be set or performed is not found.
    virtual QVariant valueForKeyPath(const QString &keyPath, bool *found) const = 0;
    // Converts the value to the key's type (numbers into integer keys, nil into
    // a number gives 0); false with a message when the key cannot be set.
    virtual bool setValueForKeyPath(const QVariant &value, const QString &keyPath, QString *error) = 0;
    // Whether the target answers the operation: a readable property, an
    // operation without argument, or, with a trailing ":", one that takes one.
    virtual bool respondsToOperation(const QString &name) const = 0;
    // Performs the operation; an invalid argument means none.
    virtual bool performOperation(const QString &name, const QVariant &argument, QString *error) = 0;
};
