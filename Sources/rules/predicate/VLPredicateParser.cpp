/*
 * Turns predicate text into a tree of VLPredicate objects by recursive descent with one token of
 * lookahead. next() reads the token at m_position into m_token, and the parse functions look at
 * that token to choose a branch. Precedence follows from the call chain: parseOr calls parseAnd,
 * that calls parseNot, and that calls parsePrimary for groups, constant predicates and
 * comparisons. A parse function starts with its first token already loaded and, on success, leaves
 * the first token after its part loaded. The first failure is kept in m_error and ends the whole
 * parse.
 */
#include "rules/predicate/VLPredicateParser.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace {

// One limit for NOT, parentheses and arrays together, counted in m_depth. It bounds the recursion,
// so a text with thousands of opening parentheses ends in an error instead of exhausting the
// stack.
constexpr int MaximumDepth = 200;
// Seconds from the Unix epoch to 2001-01-01T00:00:00Z. It must equal the offset
// VLPredicateExpression::format() subtracts, or dates would shift when written and read again.
constexpr double ParserReferenceDateOffset = 978307200.0;

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

// Digits are allowed after the first character only, because next() takes a leading digit as the
// start of a number.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

VLPredicateParser::VLPredicateParser(const QString &text)
    : m_text(text)
{
}

// Keeps the first message only, so callers may report a broader error after a failed next()
// without hiding the precise one. The result is false in every case, which lets bool functions
// return the call directly. The position is the zero-based start of the current token.
bool VLPredicateParser::failAt(const QString &message)
{
    if (m_error.isEmpty())
        m_error = QStringLiteral("Unable to parse the format string \"%1\": %2 at %3").arg(m_text, message).arg(m_token.position);
    return false;
}

// Matches unescaped words only: "#and" is a KeyWord token and "and" in quotes a String token, so
// neither can act as an operator.
bool VLPredicateParser::isWord(const char *word) const
{
    return m_token.kind == TokenKind::Word && m_token.text.compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0;
}

bool VLPredicateParser::isSymbol(const char *symbol) const
{
    return m_token.kind == TokenKind::Symbol && m_token.text == QLatin1StringView(symbol);
}

// Expects m_position on the opening quote. The other quote character is plain text inside, so 'say
// "hi"' needs no escapes.
bool VLPredicateParser::lexString(QChar quote)
{
    QString text;
    ++m_position;
    while (m_position < m_text.size()) {
        const QChar c = m_text[m_position++];
        if (c == quote) {
            m_token.kind = TokenKind::String;
            m_token.text = text;
            return true;
        }
        if (c != QLatin1Char('\\')) {
            text += c;
            continue;
        }
        // A backslash as the very last character has nothing to escape, and the string is then
        // unterminated.
        if (m_position >= m_text.size())
            break;
        const QChar escaped = m_text[m_position++];
        switch (escaped.unicode()) {
        case '\\':
        case '"':
        case '\'':
            text += escaped;
            break;
        case 'n':
            text += QLatin1Char('\n');
            break;
        case 't':
            text += QLatin1Char('\t');
            break;
        case 'r':
            text += QLatin1Char('\r');
            break;
        default:
            // Unknown escapes keep their backslash: the text is usually a
            // regular expression ("[\._ ]").
            text += QLatin1Char('\\');
            text += escaped;
        }
    }
    return failAt(QStringLiteral("unterminated string"));
}

// Expects m_position on a digit, or on a sign that next() has seen followed by a digit.
bool VLPredicateParser::lexNumber()
{
    const qsizetype start = m_position;
    qsizetype end = m_position;
    if (m_text[end] == QLatin1Char('-') || m_text[end] == QLatin1Char('+'))
        ++end;
    const bool negative = m_text[start] == QLatin1Char('-');
    int base = 10;
    // A zero alone does not change the base: 0x1F is 31, 0o17 is 15 and 0b101 is 5, but 017 is 17.
    if (end + 1 < m_text.size() && m_text[end] == QLatin1Char('0')) {
        const QChar prefix = m_text[end + 1].toLower();
        base = prefix == QLatin1Char('x') ? 16 : prefix == QLatin1Char('o') ? 8 : prefix == QLatin1Char('b') ? 2 : 10;
    }
    if (base != 10) {
        end += 2;
        const qsizetype digitsStart = end;
        // Takes the whole run of letters and digits, so 0x1G fails as one bad number instead of
        // leaving G behind as a word. A prefix with no digits fails in the conversion too.
        while (end < m_text.size() && m_text[end].isLetterOrNumber())
            ++end;
        bool ok = false;
        const qint64 value = m_text.mid(digitsStart, end - digitsStart).toLongLong(&ok, base);
        m_position = end;
        if (!ok)
            return failAt(QStringLiteral("bad number"));
        m_token.kind = TokenKind::Number;
        m_token.number = negative ? -value : value;
        return true;
    }
    bool isDouble = false;
    while (end < m_text.size() && m_text[end].isDigit())
        ++end;
    // A dot belongs to the number only when a digit follows; otherwise it stays in the text as the
    // next symbol.
    if (end < m_text.size() && m_text[end] == QLatin1Char('.') && end + 1 < m_text.size() && m_text[end + 1].isDigit()) {
        isDouble = true;
        ++end;
        while (end < m_text.size() && m_text[end].isDigit())
            ++end;
    }
    if (end < m_text.size() && m_text[end].toLower() == QLatin1Char('e')) {
        qsizetype exponent = end + 1;
        if (exponent < m_text.size() && (m_text[exponent] == QLatin1Char('-') || m_text[exponent] == QLatin1Char('+')))
            ++exponent;
        // Without a digit the "e" is not consumed: 2e3 is the double 2000, while 2em gives the
        // number 2 and then the word em.
        if (exponent < m_text.size() && m_text[exponent].isDigit()) {
            isDouble = true;
            end = exponent;
            while (end < m_text.size() && m_text[end].isDigit())
                ++end;
        }
    }
    const QString text = m_text.mid(start, end - start);
    m_position = end;
    bool ok = false;
    m_token.kind = TokenKind::Number;
    // Whole numbers stay 64-bit integers where they fit. One that is too large, such as
    // 9223372036854775808, falls through and becomes a double.
    if (!isDouble) {
        const qint64 value = text.toLongLong(&ok);
        if (ok) {
            m_token.number = value;
            return true;
        }
    }
    const double value = text.toDouble(&ok);
    // Rejects values beyond the range of a double, such as 1e999.
    if (!ok || !std::isfinite(value))
        return failAt(QStringLiteral("bad number"));
    m_token.number = value;
    return true;
}

// Replaces m_token, so a caller must copy what it needs from the old token first. Reaching the end
// of the text is a success, not an error. The position is set before any reading, so that a
// failure points at the start of the faulty token.
bool VLPredicateParser::next()
{
    while (m_position < m_text.size() && m_text[m_position].isSpace())
        ++m_position;
    m_token = Token();
    m_token.position = m_position;
    if (m_position >= m_text.size())
        return true;
    const QChar c = m_text[m_position];
    if (c == QLatin1Char('"') || c == QLatin1Char('\''))
        return lexString(c);
    // A sign counts only directly before a digit. There is no arithmetic, so "-1" is a number and
    // "-x" is an unexpected character.
    const bool signedNumber = (c == QLatin1Char('-') || c == QLatin1Char('+')) && m_position + 1 < m_text.size() &&
                              m_text[m_position + 1].isDigit();
    if (c.isDigit() || signedNumber)
        return lexNumber();
    if (isWordStart(c) || c == QLatin1Char('#')) {
        const qsizetype start = m_position;
        if (c == QLatin1Char('#')) {
            ++m_position;
            if (m_position >= m_text.size() || !isWordStart(m_text[m_position]))
                return failAt(QStringLiteral("bad escaped key"));
        }
        const qsizetype wordStart = m_position;
        while (m_position < m_text.size() && isWordCharacter(m_text[m_position]))
            ++m_position;
        // The two starts differ only when a "#" was skipped. The KeyWord kind records that,
        // because the token text leaves the mark out.
        m_token.kind = start == wordStart ? TokenKind::Word : TokenKind::KeyWord;
        m_token.text = m_text.mid(wordStart, m_position - wordStart);
        return true;
    }
    if (c == QLatin1Char('$') || c == QLatin1Char('%') || c == QLatin1Char('@'))
        return failAt(QStringLiteral("variables, format specifiers and aggregate operators are not supported"));
    // The first match wins, so longer symbols must stand before their own beginnings: with "<"
    // ahead of "<=", the text "<=" would be read as two tokens.
    static const char *const symbols[] = {"==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||", "=", "<", ">",
                                          "!",  "(",  ")",  "{",  "}",  "[",  "]",  ",",  "."};
    for (const char *symbol : symbols) {
        const QLatin1StringView view(symbol);
        if (QStringView(m_text).mid(m_position).startsWith(view)) {
            m_token.kind = TokenKind::Symbol;
            m_token.text = view;
            m_position += view.size();
            return true;
        }
    }
    return failAt(QStringLiteral("unexpected character '%1'").arg(c));
}

// Returns null on failure with the reason in *error, and clears *error on success. A parser serves
// one call, since the position and the first error are not reset here.
VLPredicate::Pointer VLPredicateParser::parse(QString *error)
{
    VLPredicate::Pointer predicate;
    if (next()) {
        predicate = parseOr();
        // A valid beginning is not enough: in "a = 1 b" the comparison parses, but the leftover b
        // makes the whole text fail.
        if (predicate && m_token.kind != TokenKind::End) {
            failAt(QStringLiteral("unexpected text"));
            predicate.reset();
        }
    }
    if (!predicate && m_error.isEmpty())
        failAt(QStringLiteral("syntax error"));
    if (error)
        *error = predicate ? QString() : m_error;
    return predicate;
}

// OR binds loosest, so "a = 1 OR b = 2 AND c = 3" becomes an Or of the first comparison and an And
// of the other two. A chain of ORs gives one compound with its parts in text order, and a single
// part is returned without a wrapper.
VLPredicate::Pointer VLPredicateParser::parseOr()
{
    QList<VLPredicate::Pointer> parts;
    auto first = parseAnd();
    if (!first)
        return nullptr;
    parts += first;
    while (isWord("OR") || isSymbol("||")) {
        if (!next())
            return nullptr;
        auto part = parseAnd();
        if (!part)
            return nullptr;
        parts += part;
    }
    return parts.size() == 1 ? parts.first() : VLPredicate::compound(VLPredicate::Type::Or, parts);
}

// Works as parseOr does, one level tighter. Its operands come from parseNot, so in "NOT a = 1 AND
// b = 2" the NOT covers only the first comparison.
VLPredicate::Pointer VLPredicateParser::parseAnd()
{
    QList<VLPredicate::Pointer> parts;
    auto first = parseNot();
    if (!first)
        return nullptr;
    parts += first;
    while (isWord("AND") || isSymbol("&&")) {
        if (!next())
            return nullptr;
        auto part = parseNot();
        if (!part)
            return nullptr;
        parts += part;
    }
    return parts.size() == 1 ? parts.first() : VLPredicate::compound(VLPredicate::Type::And, parts);
}

// Calls itself for the operand, so "NOT NOT a = 1" nests two Not compounds. The operand is a whole
// comparison or group, never just the left value.
VLPredicate::Pointer VLPredicateParser::parseNot()
{
    if (!isWord("NOT") && !isSymbol("!"))
        return parsePrimary();
    if (++m_depth > MaximumDepth) {
        failAt(QStringLiteral("too deeply nested"));
        return nullptr;
    }
    if (!next())
        return nullptr;
    auto predicate = parseNot();
    --m_depth;
    return predicate ? VLPredicate::compound(VLPredicate::Type::Not, {predicate}) : nullptr;
}

VLPredicate::Pointer VLPredicateParser::parsePrimary()
{
    // A parenthesis here opens a group of predicates, not a value: "(a) = 1" fails, because an
    // operator is expected after a.
    if (isSymbol("(")) {
        if (++m_depth > MaximumDepth) {
            failAt(QStringLiteral("too deeply nested"));
            return nullptr;
        }
        if (!next())
            return nullptr;
        auto predicate = parseOr();
        --m_depth;
        if (!predicate)
            return nullptr;
        if (!isSymbol(")")) {
            failAt(QStringLiteral("missing ')'"));
            return nullptr;
        }
        return next() ? predicate : nullptr;
    }
    if (isWord("TRUEPREDICATE") || isWord("FALSEPREDICATE")) {
        // Read before next() replaces the token.
        const bool value = isWord("TRUEPREDICATE");
        return next() ? VLPredicate::constant(value) : nullptr;
    }
    VLPredicateExpression left;
    VLPredicateExpression right;
    VLPredicate::Operator op = VLPredicate::Operator::Equal;
    int options = 0;
    if (!parseExpression(&left) || !parseOperator(&op, &options) || !parseExpression(&right))
        return nullptr;
    // Guarantees that a Between comparison carries exactly two elements: "x BETWEEN {1, 5}"
    // passes, while {1} or a key path on the right is refused.
    if (op == VLPredicate::Operator::Between &&
        (right.kind() != VLPredicateExpression::Kind::Array || right.elements().size() != 2)) {
        failAt(QStringLiteral("BETWEEN needs an array of two values"));
        return nullptr;
    }
    return VLPredicate::comparison(left, op, right, options);
}

bool VLPredicateParser::parseOperator(VLPredicate::Operator *op, int *options)
{
    using Op = VLPredicate::Operator;
    // The flag chooses between a case-insensitive word and an exact symbol. Whole tokens are
    // compared, so the order of entries does not matter here, unlike in next().
    static const struct {
        const char *text;
        bool word;
        Op op;
    } operators[] = {{"==", false, Op::Equal},         {"=", false, Op::Equal},
                     {"!=", false, Op::NotEqual},      {"<>", false, Op::NotEqual},
                     {"<=", false, Op::LessOrEqual},   {"=<", false, Op::LessOrEqual},
                     {">=", false, Op::GreaterOrEqual}, {"=>", false, Op::GreaterOrEqual},
                     {"<", false, Op::Less},           {">", false, Op::Greater},
                     {"MATCHES", true, Op::Matches},   {"LIKE", true, Op::Like},
                     {"BEGINSWITH", true, Op::BeginsWith}, {"ENDSWITH", true, Op::EndsWith},
                     {"CONTAINS", true, Op::Contains}, {"IN", true, Op::In},
                     {"BETWEEN", true, Op::Between}};
    bool found = false;
    for (const auto &entry : operators) {
        if (entry.word ? isWord(entry.text) : isSymbol(entry.text)) {
            *op = entry.op;
            found = true;
            break;
        }
    }
    if (!found)
        return failAt(QStringLiteral("expected an operator"));
    if (!next())
        return false;
    *options = 0;
    // Options follow the operator directly: "CONTAINS[cd]".
    if (isSymbol("[")) {
        if (!next())
            return false;
        if (m_token.kind != TokenKind::Word)
            return failAt(QStringLiteral("bad options"));
        // The letters arrive as one word, in either case and any order: "cd" sets both flags. "n"
        // and "l" are accepted without setting a flag, and empty brackets fail because "]" is no
        // word.
        for (const QChar c : m_token.text) {
            switch (c.toLower().unicode()) {
            case 'c':
                *options |= VLPredicate::CaseInsensitive;
                break;
            case 'd':
                *options |= VLPredicate::DiacriticInsensitive;
                break;
            case 'n':
            case 'l':
                break;
            default:
                return failAt(QStringLiteral("bad options"));
            }
        }
        if (!next())
            return false;
        if (!isSymbol("]"))
            return failAt(QStringLiteral("missing ']'"));
        if (!next())
            return false;
    }
    return true;
}

// Joins the keys with dots, without their "#": "a.#size" is stored as "a.size", and format() puts
// the mark back.
bool VLPredicateParser::parseKeyPath(VLPredicateExpression *expression)
{
    QString keyPath;
    while (true) {
        // Only the unescaped form is refused, so "a.size" fails where "a.#size" passes.
        if (m_token.kind == TokenKind::Word && VLPredicateExpression::isReservedWord(m_token.text))
            return failAt(QStringLiteral("'%1' is not supported here").arg(m_token.text));
        if (m_token.kind != TokenKind::Word && m_token.kind != TokenKind::KeyWord)
            return failAt(QStringLiteral("expected a key"));
        if (!keyPath.isEmpty())
            keyPath += QLatin1Char('.');
        keyPath += m_token.text;
        if (!next())
            return false;
        if (!isSymbol("."))
            break;
        if (!next())
            return false;
    }
    // Checked here so that a call such as "f(x)" gets a message of its own rather than a missing
    // operator.
    if (isSymbol("("))
        return failAt(QStringLiteral("functions are not supported"));
    *expression = VLPredicateExpression::keyPath(keyPath);
    return true;
}

bool VLPredicateParser::parseExpression(VLPredicateExpression *expression)
{
    switch (m_token.kind) {
    case TokenKind::End:
        return failAt(QStringLiteral("expected a value"));
    case TokenKind::String:
        *expression = VLPredicateExpression::constant(m_token.text);
        return next();
    case TokenKind::Number:
        *expression = VLPredicateExpression::constant(m_token.number);
        return next();
    case TokenKind::Symbol:
        break;
    case TokenKind::Word:
        if (isWord("NIL") || isWord("NULL")) {
            *expression = VLPredicateExpression::constant(QVariant());
            return next();
        }
        if (isWord("YES") || isWord("TRUE") || isWord("NO") || isWord("FALSE")) {
            *expression = VLPredicateExpression::constant(isWord("YES") || isWord("TRUE"));
            return next();
        }
        // SELF alone is the object itself. With a dot after it, the prefix is dropped: "SELF.name"
        // gives the same expression as "name".
        if (isWord("SELF")) {
            *expression = VLPredicateExpression::self();
            if (!next())
                return false;
            if (!isSymbol("."))
                return true;
            if (!next())
                return false;
            return parseKeyPath(expression);
        }
        if (isWord("CAST")) {
            // If next() itself failed, its own message survives, because failAt() keeps the first
            // one.
            if (!next() || !isSymbol("("))
                return failAt(QStringLiteral("expected '('"));
            if (!next())
                return false;
            if (m_token.kind != TokenKind::Number)
                return failAt(QStringLiteral("CAST needs a number"));
            const double seconds = m_token.number.toDouble();
            if (!next() || !isSymbol(","))
                return failAt(QStringLiteral("expected ','"));
            if (!next())
                return false;
            if (m_token.kind != TokenKind::String || m_token.text != QLatin1StringView("NSDate"))
                return failAt(QStringLiteral("CAST only makes dates"));
            if (!next() || !isSymbol(")"))
                return failAt(QStringLiteral("expected ')'"));
            // CAST(1.5, "NSDate") gives 978307201500 ms. Rounding removes the small binary errors
            // of decimal fractions, so a date written by format() returns to the same millisecond.
            const double ms = std::round((seconds + ParserReferenceDateOffset) * 1000.0);
            // The bound keeps the conversion to qint64 in range. An infinite product, as from
            // 1e308 seconds, fails the comparison too.
            if (!(std::fabs(ms) < 8.0e15))
                return failAt(QStringLiteral("date out of range"));
            *expression = VLPredicateExpression::constant(QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC));
            return next();
        }
        return parseKeyPath(expression);
    case TokenKind::KeyWord:
        return parseKeyPath(expression);
    }
    if (isSymbol("{")) {
        if (++m_depth > MaximumDepth)
            return failAt(QStringLiteral("too deeply nested"));
        if (!next())
            return false;
        QList<VLPredicateExpression> elements;
        // An empty array "{}" is valid, and so is a comma before the closing brace, since the loop
        // tests for "}" again after each comma. Elements can be any expression, including key
        // paths and further arrays.
        while (!isSymbol("}")) {
            VLPredicateExpression element;
            if (!parseExpression(&element))
                return false;
            elements += element;
            if (isSymbol(",")) {
                if (!next())
                    return false;
            } else if (!isSymbol("}")) {
                return failAt(QStringLiteral("expected ',' or '}'"));
            }
        }
        --m_depth;
        *expression = VLPredicateExpression::array(elements);
        return next();
    }
    // Reached with any symbol other than "{", for example when a comparison starts with its
    // operator.
    return failAt(QStringLiteral("expected a value"));
}
