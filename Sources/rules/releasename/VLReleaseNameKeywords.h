#pragma once

#include "rules/releasename/VLReleaseNameParser.h"

#include <QString>

#include <optional>

// The words of release names that name an element by themselves ("1080p" is
// not one of them: resolutions and numbers are patterns of the parser).
class VLReleaseNameKeywords {
public:
    struct Keyword {
        VLReleaseNameCategory category;
        // Only taken where the word cannot be part of a title ("Movie", "TV",
        // "OP"...): in brackets, or in a fan-sub name before a number that is
        // no year, a bracket or the end of the name.
        bool weak = false;
        // Also an everyday word ("Complete", "Proper", "Web", "French"): part
        // of the title where more title words follow it there.
        bool titleWord = false;
        // Only beside other release information ("MAX", "iP").
        bool bound = false;
    };

    // Case-insensitive; " ", "_" and "." count as the same character.
    static std::optional<Keyword> find(const QString &word);
    // Two-letter language codes ("en", "de", "jp"): languages only where a
    // bracket holds nothing else, since they are words of titles too.
    static bool isLanguageCode(const QString &word);
    static QString normalized(const QString &word);
};
