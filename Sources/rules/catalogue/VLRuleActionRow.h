#pragma once

#include "rules/formatters/VLValueFormatter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// One action kind of the action catalogue: its title, the rule states it is
// offered in, the action type stored in rules, the key path it sets or the
// operation it calls on the video, its formatter, and how its value is edited.
struct VLRuleActionRow {
    // The control that edits the value; the rules editor makes the widget.
    enum class Control {
        None,         // the action has no value
        ValueList,    // a pop-up over `values`
        PatternField, // a naming pattern
        FolderField,  // a folder path pattern
        ArtworkView,  // "{movieMetadata.artwork}" or a chosen picture
        ScriptView,   // the script's source text
    };

    // An entry of a value list; a separator carries no value.
    struct ValueEntry {
        QVariant representedObject;
        QString value;
        bool isSeparator = false;
        bool operator==(const ValueEntry &other) const = default;
    };

    QString title;              // localized
    QStringList allowedStates;  // "VideoLoaded", "VideoMetadataDidChange", "VideoProcessingFinished"
    QString typeName;           // stored as the action's type
    QString keyPath;            // the type name when the row names none
    VLValueFormatter::Kind formatter = VLValueFormatter::Kind::None;
    QString label;              // "to:", "in:" (localized) or ""
    Control control = Control::None;
    QList<ValueEntry> values;   // for Control::ValueList
    QString leftExpression = QStringLiteral("self");
};
