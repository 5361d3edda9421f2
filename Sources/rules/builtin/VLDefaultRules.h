#pragma once

#include <QJsonArray>

// Ready-made user rules: the definition tag from the picture size, and five,
// switched off at first, for common wishes. Each carries the "version" of
// the table that introduced it; the store installs the entries newer than
// what it has received.
class VLDefaultRules {
public:
    // The 8 rule dictionaries with their descriptions in the user's language;
    // built on every call.
    static QJsonArray defaultRules();
    // The highest "version" of the table.
    static int currentVersion();
};
