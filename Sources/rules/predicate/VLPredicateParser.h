#pragma once

#include "rules/predicate/VLPredicate.h"

#include <QString>

// Reads the predicate format text of rule files and the rule store. The
// subset: AND/OR/NOT (&&, ||, !), the comparison operators with [c], [d],
// [n], [l] options, key paths ("#" escapes a reserved word), texts in single
// or double quotes, numbers, nil, booleans, SELF, {arrays},
// CAST(number, "NSDate"), TRUEPREDICATE and FALSEPREDICATE. Aggregates (ANY,
// ALL...), SUBQUERY, FUNCTION, $variables and format specifiers are errors.
// Nesting is limited, so any input ends quickly with a tree or an error.
class VLPredicateParser {
public:
    explicit VLPredicateParser(const QString &text);

    VLPredicate::Pointer parse(QString *error);

private:
    enum class TokenKind { End, Word, KeyWord, String, Number, Symbol };
    struct Token {
        TokenKind kind = TokenKind::End;
        QString text; // word, symbol or the unescaped string
        QVariant number;
        qsizetype position = 0;
    };

    bool next();
    bool lexString(QChar quote);
    bool lexNumber();

    VLPredicate::Pointer parseOr();
    VLPredicate::Pointer parseAnd();
    VLPredicate::Pointer parseNot();
    VLPredicate::Pointer parsePrimary();
    bool parseExpression(VLPredicateExpression *expression);
    bool parseKeyPath(VLPredicateExpression *expression);
    bool parseOperator(VLPredicate::Operator *op, int *options);

    bool isWord(const char *word) const;
    bool isSymbol(const char *symbol) const;
    bool failAt(const QString &message);

    const QString m_text;
    qsizetype m_position = 0;
    Token m_token;
    QString m_error;
    int m_depth = 0;
};
