#pragma once

#include "rules/labels/VLRulePatternProcessor.h"
#include "rules/predicate/VLPredicate.h"

class VLRuleTarget;

// Evaluates predicates against a rule target. Compounds evaluate every
// subpredicate in order, so that each can add captures (NOT holds when none
// of its subpredicates holds); every MATCHES comparison is a capture match: a
// case-insensitive search anywhere in the text whose groups named "('name'...)"
// fill the captured labels.
class VLPredicateEvaluator {
public:
    // With captures; *captures is written for compounds and MATCHES only. A
    // false answer with a non-empty *error ends the caller's run.
    static bool evaluate(const VLPredicate &predicate, const VLRuleTarget &target, VLCapturedLabels *captures,
                         bool *hasCaptures, QString *error);
    // One comparison other than MATCHES.
    static bool evaluateComparison(const VLPredicate &predicate, const VLRuleTarget &target, QString *error);
    // The capture match of MATCHES.
    static bool evaluateMatch(const VLPredicate &predicate, const VLRuleTarget &target, VLCapturedLabels *captures,
                              QString *error);
    // Why a MATCHES pattern written in the predicate cannot be used: the
    // first one that is no valid regular expression, named with the reason
    // ("“Office(” is not a valid pattern: missing closing parenthesis");
    // empty when every pattern is valid.
    static QString invalidPatternReason(const VLPredicate &predicate);
    // The text a value is compared as: a text unchanged, nil as "", otherwise
    // the key path's formatter, or the value's description.
    static QString formatAsString(const QVariant &value, const QString &keyPath);
    static QString description(const QVariant &value);
};
