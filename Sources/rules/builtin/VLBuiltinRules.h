#pragma once

#include <QJsonArray>

// The rules that run before the user's rules in every rule run: names and
// folder layouts of movies, TV episodes and fan-sub releases, and TV-show
// fields that follow from others. Never shown or changed by the user.
class VLBuiltinRules {
public:
    // The 47 rule dictionaries, in the order they run; built on every call.
    static QJsonArray builtinRules();
};
