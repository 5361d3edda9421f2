// The naming-pattern editor: splitting patterns into text and tokens, the
// token menus and their toggling, the palette and drag payloads.
#include "ruleseditor/pattern/VLRulePatternToken.h"
#include "ruleseditor/pattern/VLRulePatternTokenButton.h"
#include "ruleseditor/pattern/VLRulePatternTokenField.h"
#include "ruleseditor/pattern/VLRuleSuggestionTokenField.h"
#include "TestSupport.h"

#include <QAction>
#include <QDrag>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <memory>

namespace {

// LS stands in front of a function in a token, IS between the function's name and its arguments.
// Input may use "|" instead, but a loaded token reads back with LS: "{seasonNumber|pad}" returns
// with LS before "pad".
const QChar LS(u'\u2028');
const QChar IS(u'\u2063');

// The visible titles of a menu, "-" for separators, submenus as "Title>".
QStringList titles(const QMenu *menu)
{
    QStringList result;
    for (const QAction *action : menu->actions()) {
        // Separators are told apart first, since their text would say nothing in the list. Widget
        // actions without a submenu add no entry, so embedded fields do not disturb the expected
        // titles.
        if (action->isSeparator())
            result.append(QStringLiteral("-"));
        else if (action->menu())
            result.append(action->text() + QLatin1Char('>'));
        else if (!qobject_cast<const QWidgetAction *>(action))
            result.append(action->text());
    }
    return result;
}

QAction *item(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

QList<QLineEdit *> fields(const QMenu *submenu)
{
    return submenu->findChildren<QLineEdit *>();
}

// Keeps the order of the label, because the toggling test checks where a new function lands.
// Arguments are left out, and no functions give an empty string.
QString functionNames(const VLRulePatternToken &token)
{
    QStringList names;
    for (const VLRuleLabelFunction &function : token.label().functions())
        names.append(function.name());
    return names.join(QLatin1Char(','));
}

// Text pieces as they are, tokens as "<tokenString>".
QStringList describe(const QList<VLRulePatternTokenField::Piece> &pieces)
{
    QStringList result;
    // The token pointer decides the kind of piece. tokenString() brings its own braces, so the
    // angle brackets tell a real token, "<{show}>", from braces that stayed text, as in "a{}b".
    for (const VLRulePatternTokenField::Piece &piece : pieces)
        result.append(piece.token ? QLatin1Char('<') + piece.token->tokenString() + QLatin1Char('>') : piece.text);
    return result;
}

TEST(PatternTokenField, PatternsSplitAndReadBack)
{
    struct Case {
        QString pattern;
        QStringList pieces;
        QString readBack;
    };
    // Braces need a name and a closing brace to load as a token, so "a{}b" and "x{unterminated"
    // stay one text piece. An empty pattern gives no pieces, not one empty piece.
    const QList<Case> cases = {
        {QStringLiteral("S{seasonNumber|pad}E{episodeNumber|pad}"),
            {"S", "<{seasonNumber" + QString(LS) + "pad}>", "E", "<{episodeNumber" + QString(LS) + "pad}>"},
            "S{seasonNumber" + QString(LS) + "pad}E{episodeNumber" + QString(LS) + "pad}"},
        {QString(), {}, QString()},
        {QStringLiteral("abc"), {"abc"}, QStringLiteral("abc")},
        {QStringLiteral("a{}b"), {"a{}b"}, QStringLiteral("a{}b")},
        {QStringLiteral("{show} - {name}"), {"<{show}>", " - ", "<{name}>"}, QStringLiteral("{show} - {name}")},
        {QStringLiteral("x{unterminated"), {"x{unterminated"}, QStringLiteral("x{unterminated")},
    };
    for (const Case &c : cases) {
        VLRulePatternTokenField field;
        field.setObjectValue(c.pattern);
        EXPECT_EQ(describe(field.pieces()), c.pieces) << c.pattern.toStdString();
        EXPECT_EQ(field.objectValue(), c.readBack) << c.pattern.toStdString();
    }

    VLRulePatternTokenField field;
    field.setObjectValue(QStringLiteral("{show}"));
    // A value that is not a string empties the field: 42 does not become text, and the {show}
    // loaded before it does not linger.
    field.setObjectValue(42);
    EXPECT_TRUE(field.pieces().isEmpty());
    EXPECT_EQ(field.objectValue(), QString());
}

TEST(PatternTokenField, TypedTextBecomesTextAndTokens)
{
    QObject owner;
    // Typed text gets its open last brace closed, so "abc{name" ends in the token {name}. Loading
    // is stricter: setObjectValue() keeps such a brace as text, as "x{unterminated" shows in the
    // test above.
    EXPECT_EQ(describe(VLRulePatternTokenField::piecesFromTypedText(QStringLiteral("abc{name"), &owner)),
        QStringList({"abc", "<{name}>"}));
    EXPECT_EQ(describe(VLRulePatternTokenField::piecesFromTypedText(QStringLiteral("{show} {name"), &owner)),
        QStringList({"<{show}>", " ", "<{name}>"}));
    // Only an unterminated trailing brace makes a token.
    EXPECT_EQ(describe(VLRulePatternTokenField::piecesFromTypedText(QStringLiteral("a{}b"), &owner)),
        QStringList({"a{}b"}));
    EXPECT_EQ(describe(VLRulePatternTokenField::piecesFromTypedText(QStringLiteral("a{"), &owner)),
        QStringList({"a{"}));

    VLRulePatternTokenField field;
    field.setObjectValue(QStringLiteral("S"));
    field.show();
    QTest::keyClicks(field.entry(), QStringLiteral("{seasonNumber} x{show"));
    QTest::keyClick(field.entry(), Qt::Key_Return);
    EXPECT_EQ(field.objectValue(), QStringLiteral("S{seasonNumber} x{show}"));
    EXPECT_EQ(field.accessibleName(), QStringLiteral("Pattern"));
    EXPECT_EQ(field.accessibleDescription(), QStringLiteral("S{seasonNumber} x{show}"));
    // One Backspace removes the whole {show} token, not just its last character, and leaves the
    // text " x" in front of it.
    QTest::keyClick(field.entry(), Qt::Key_Backspace);
    EXPECT_EQ(field.objectValue(), QStringLiteral("S{seasonNumber} x"));
}

TEST(PatternTokenField, DragPayloadKeepsTokensAndReadsPlainText)
{
    VLRulePatternTokenField source;
    source.setObjectValue(QStringLiteral("a{show|upper}b"));
    std::unique_ptr<QMimeData> data(VLRulePatternTokenField::mimeDataForPieces(source.pieces()));
    // The pieces travel in a format other than plain text, which lets "upper" stay attached to
    // {show} on the way to the target.
    EXPECT_FALSE(data->hasText());

    VLRulePatternTokenField target;
    target.setObjectValue(QStringLiteral("[{name}]"));
    // Position 2 lies behind "[" and the {name} token, so the dropped pieces go in before the
    // closing bracket.
    target.insertPieces(2, VLRulePatternTokenField::piecesFromMimeData(data.get(), &target));
    EXPECT_EQ(target.objectValue(), "[{name}a{show" + QString(LS) + "upper}b]");

    // Plain text follows the rules for typed text, so the open brace at its end still becomes the
    // token {name}.
    QMimeData plain;
    plain.setText(QStringLiteral("x{name"));
    EXPECT_EQ(describe(VLRulePatternTokenField::piecesFromMimeData(&plain, &target)), QStringList({"x", "<{name}>"}));
    const QMimeData empty;
    EXPECT_TRUE(VLRulePatternTokenField::piecesFromMimeData(&empty, &target).isEmpty());
}

// A field that takes drops straight, as the drag manager hands them over.
class DropTargetField : public VLRulePatternTokenField {
public:
    void drop(QDropEvent *event) { dropEvent(event); }
};

// A token dragged inside its own field moves; the drop rebuilds the field
// while the dragged face's drag still runs, which must not touch it after.
TEST(PatternTokenField, TokenDraggedInsideItsFieldMoves)
{
    DropTargetField field;
    field.setObjectValue(QStringLiteral("{show} - {season}"));
    field.resize(400, 30);
    field.show();
    // The visible token buttons from left to right; child order alone says nothing about position.
    // The list has to be asked for again after a drop, because the drop replaces the buttons.
    const auto faces = [&field] {
        QList<VLRulePatternTokenButton *> found;
        for (VLRulePatternTokenButton *face : field.findChildren<VLRulePatternTokenButton *>())
            if (face->isVisible())
                found.append(face);
        std::sort(found.begin(), found.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
        return found;
    };
    int emitted = 0;
    const auto drag = [&](VLRulePatternTokenButton *face, const QPoint &target) {
        QObject::connect(face, &VLRulePatternTokenButton::dragged, &field, [&emitted] { ++emitted; });
        // Takes the place of Qt's blocking drag loop. It is called while the button is still
        // handling the mouse move, drops the drag's own data on the field and returns the action
        // the field settled on, as the real loop would.
        VLRulePatternTokenButton::setDragRunner([&field, target](QDrag *running) {
            QDropEvent drop(QPointF(target), Qt::CopyAction | Qt::MoveAction, running->mimeData(), Qt::LeftButton,
                Qt::NoModifier);
            field.drop(&drop);
            return drop.dropAction();
        });
        const auto send = [face](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(at), face->mapToGlobal(QPointF(at)),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(face, &event);
        };
        // Becomes null if the drop deletes the button, which keeps the release below from going to
        // a dangling pointer.
        const QPointer<VLRulePatternTokenButton> guard(face);
        send(QEvent::MouseButtonPress, QPoint(3, 3), Qt::LeftButton);
        // Going from x 3 to x 40 is far enough to count as a drag and not a click. The runner, and
        // with it the drop, finishes before this call returns.
        send(QEvent::MouseMove, QPoint(40, 3), Qt::LeftButton);
        // A real drag ends with the release inside the drag.
        if (guard)
            send(QEvent::MouseButtonRelease, QPoint(40, 3), Qt::NoButton);
        // The runner holds a reference to the local field, so it must not stay installed once the
        // drag is over.
        VLRulePatternTokenButton::setDragRunner(nullptr);
    };
    // New buttons may share a position until the layout has run. Waiting for two visible ones with
    // rising x values makes faces()[0] and faces()[1] dependable.
    const auto settle = [&] {
        return QTest::qWaitFor([&] { return faces().size() == 2 && faces()[1]->x() > faces()[0]->x(); }, vltest::remainingMs());
    };
    ASSERT_TRUE(settle());

    // The second token dropped before the first.
    drag(faces()[1], QPoint(1, 5));
    // {season} goes in at the front and leaves its old place, while " - " stays behind {show}. The
    // count of two rules out a copy.
    EXPECT_EQ(field.objectValue(), QStringLiteral("{season}{show} - "));
    EXPECT_EQ(field.tokens().size(), 2);
    EXPECT_EQ(emitted, 0) << "the face the drop replaced emits nothing";
    ASSERT_TRUE(settle());

    // And back to the end of the field.
    drag(faces()[0], QPoint(399, 5));
    EXPECT_EQ(field.objectValue(), QStringLiteral("{show} - {season}"));

    // Dropped into another field it is a copy there; its own field keeps it.
    ASSERT_TRUE(settle());
    DropTargetField other;
    other.setObjectValue(QStringLiteral("x"));
    // Built without a drag, from the left button, which is {show}. The drop event only points to
    // this data, so the payload must outlive it.
    std::unique_ptr<QMimeData> payload(field.mimeDataForMovingToken(faces()[0]));
    QDropEvent drop(QPointF(1, 5), Qt::CopyAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
    other.drop(&drop);
    EXPECT_EQ(other.objectValue(), QStringLiteral("{show}x"));
    EXPECT_EQ(field.objectValue(), QStringLiteral("{show} - {season}"));
}

TEST(PatternToken, TypesDisplayAndMenus)
{
    struct Case {
        QString label;
        // The menu goes with the type: in this table 1 adds Limit to the text functions, 2 gives
        // Pad, 3 the case functions with Limit, 4 the date parts, and 0 the text functions without
        // Limit.
        int type;
        QStringList menu;
    };
    const QStringList textFunctions = {"Capitalize", "lowercase", "UPPERCASE", "CamelCase", "llamaCase", "snake_case",
        "train-case", "dot.case", "Strip", "Clean", "-", "Replace...>"};
    // Source does not follow from the type: fileName and show are both type 1, yet only show has
    // it. An unknown key gets type 0 and a full menu, like videoKind.
    const QList<Case> cases = {
        {QStringLiteral("fileName"), 1, textFunctions + QStringList {"Limit>"}},
        {QStringLiteral("show"), 1, textFunctions + QStringList {"Limit>", "-", "Source>"}},
        {QStringLiteral("seasonNumber"), 2, {"Pad", "-", "Source>"}},
        {QStringLiteral("actors"), 3, {"Capitalize", "lowercase", "UPPERCASE", "Limit>", "-", "Source>"}},
        {QStringLiteral("releaseDate"), 4, {"Year", "Month", "Day", "-", "Source>"}},
        {QStringLiteral("videoKind"), 0, textFunctions + QStringList {"-", "Source>"}},
        {QStringLiteral("noSuchKey"), 0, textFunctions + QStringList {"-", "Source>"}},
    };
    for (const Case &c : cases) {
        VLRulePatternToken token(c.label);
        EXPECT_EQ(token.tokenType(), c.type) << c.label.toStdString();
        std::unique_ptr<QMenu> menu(token.menu());
        EXPECT_EQ(titles(menu.get()), c.menu) << c.label.toStdString();
    }
    EXPECT_EQ(VLRulePatternToken(QStringLiteral("{fileName}")).displayString(), QStringLiteral("Filename"));
    EXPECT_EQ(VLRulePatternToken(QStringLiteral("noSuchKey")).displayString(), QStringLiteral("noSuchKey"));

    // The source submenu follows the key-path base and sets it.
    VLRulePatternToken token(QStringLiteral("{movieMetadata.show}"));
    std::unique_ptr<QMenu> menu(token.menu());
    QMenu *source = item(menu.get(), QStringLiteral("Source"))->menu();
    EXPECT_EQ(titles(source), QStringList({"Current Metadata", "File", "iTunes"}));
    EXPECT_TRUE(item(source, QStringLiteral("File"))->isChecked());
    // A choice changes the base of the key path and keeps the key: iTunes turns movieMetadata.show
    // into trackMetadata.show, and Current Metadata then drops the base.
    item(source, QStringLiteral("iTunes"))->trigger();
    EXPECT_EQ(token.tokenString(), QStringLiteral("{trackMetadata.show}"));
    item(source, QStringLiteral("Current Metadata"))->trigger();
    EXPECT_EQ(token.tokenString(), QStringLiteral("{show}"));
}

TEST(PatternToken, TogglingKeepsExclusiveGroups)
{
    struct Case {
        QString label;
        QString clicked;
        QString functions;
    };
    // Clicking a function already present removes it; otherwise it goes to the end and its rivals
    // leave. Letter case and word style are separate groups, so CamelCase replaces snakeCase but
    // spares lower. Only the first copy of a rival goes: with lower, strip, upper, lower,
    // Capitalize removes the first lower and upper, giving strip, lower, capitalize. Strip and
    // Clean are not rivals.
    const QList<Case> cases = {
        {"show|lower|snakeCase", "CamelCase", "lower,camelCase"},
        {"show|lower|upper", "Capitalize", "capitalize"},
        {"show|lower|strip|upper|lower", "Capitalize", "strip,lower,capitalize"},
        {"show|strip", "Strip", ""},
        {"show|clean", "Strip", "clean,strip"},
        {"seasonNumber|pad", "Pad", ""},
        {"releaseDate|year", "Day", "day"},
        {"show|capitalize|dotCase", "lowercase", "dotCase,lower"},
    };
    for (const Case &c : cases) {
        VLRulePatternToken token(c.label);
        std::unique_ptr<QMenu> menu(token.menu());
        QAction *clicked = item(menu.get(), c.clicked);
        ASSERT_NE(clicked, nullptr) << c.clicked.toStdString();
        clicked->trigger();
        EXPECT_EQ(functionNames(token), c.functions) << c.label.toStdString() << " " << c.clicked.toStdString();
    }
}

TEST(PatternToken, ReplaceAndLimitFields)
{
    VLRulePatternToken token(QStringLiteral("{show}"));
    {
        std::unique_ptr<QMenu> menu(token.menu());
        QMenu *replace = item(menu.get(), QStringLiteral("Replace..."))->menu();
        const QList<QLineEdit *> edits = fields(replace);
        // The find text comes first, the replacement second. The replacement is disabled while the
        // token has no replace function that could hold it.
        ASSERT_EQ(edits.size(), 2);
        EXPECT_FALSE(edits[1]->isEnabled());
        EXPECT_EQ(edits[0]->geometry(), QRect(20, 4, 300, 24));
        token.findTextDidEndEditing(QStringLiteral("The "));
        EXPECT_TRUE(token.replaceItem()->isChecked());
    }
    // An empty replacement keeps its trailing separator and loads back empty.
    EXPECT_EQ(token.tokenString(), "{show" + QString(LS) + "replace" + IS + "The " + IS + "}");
    VLRulePatternToken reloaded(token.tokenString());
    {
        std::unique_ptr<QMenu> menu(reloaded.menu());
        const QList<QLineEdit *> edits = fields(item(menu.get(), QStringLiteral("Replace..."))->menu());
        EXPECT_EQ(edits[0]->text(), QStringLiteral("The "));
        EXPECT_EQ(edits[1]->text(), QString());
        EXPECT_TRUE(edits[1]->isEnabled());
    }
    // The menu has been deleted by now, so the token must manage without it. Only the second
    // argument changes; "The " is kept.
    reloaded.replaceTextDidEndEditing(QStringLiteral("A "));
    EXPECT_EQ(reloaded.tokenString(), "{show" + QString(LS) + "replace" + IS + "The " + IS + "A }");
    // Clearing the find text removes the whole function, its replacement included.
    reloaded.findTextDidEndEditing(QString());
    EXPECT_EQ(reloaded.tokenString(), QStringLiteral("{show}"));
    // Without a replace function a replacement goes nowhere, and an empty
    // find text adds nothing.
    reloaded.replaceTextDidEndEditing(QStringLiteral("x"));
    reloaded.findTextDidEndEditing(QString());
    EXPECT_EQ(reloaded.tokenString(), QStringLiteral("{show}"));

    VLRulePatternToken list(QStringLiteral("{actors}"));
    std::unique_ptr<QMenu> menu(list.menu());
    list.limitTextDidEndEditing(QStringLiteral("0"));
    EXPECT_EQ(list.tokenString(), QStringLiteral("{actors}"));
    list.limitTextDidEndEditing(QStringLiteral("3"));
    EXPECT_TRUE(list.limitItem()->isChecked());
    EXPECT_EQ(list.tokenString(), "{actors" + QString(LS) + "limit" + IS + "3}");
    // The text is read as a number and stored in plain form, so the blank and the leading zero
    // disappear and 5 replaces 3.
    list.limitTextDidEndEditing(QStringLiteral(" 05"));
    EXPECT_EQ(list.tokenString(), "{actors" + QString(LS) + "limit" + IS + "5}");
    // Text that is no number takes the existing limit away instead of keeping the 5.
    list.limitTextDidEndEditing(QStringLiteral("many"));
    EXPECT_FALSE(list.limitItem()->isChecked());
    EXPECT_EQ(list.tokenString(), QStringLiteral("{actors}"));
}

TEST(PatternPalette, SortedReadOnlyTokens)
{
    VLRuleSuggestionTokenField palette;
    const QStringList tokens = palette.tokenStrings();
    ASSERT_EQ(tokens.size(), 58);
    EXPECT_EQ(QSet<QString>(tokens.begin(), tokens.end()).size(), 58);
    EXPECT_TRUE(tokens.contains(QStringLiteral("{fileName}")));
    QStringList shown;
    for (int i = 0; i < palette.count(); ++i)
        shown.append(palette.item(i)->text());
    QStringList sorted = shown;
    // The order expected is that of the locale, applied to the titles shown, not to the token
    // strings or the character codes.
    std::sort(sorted.begin(), sorted.end(),
        [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    EXPECT_EQ(shown, sorted);
    EXPECT_EQ(palette.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(palette.editTriggers(), QAbstractItemView::NoEditTriggers);

    // Palette data goes through the same reader as data dragged from a field. The check also ties
    // row 0 to the first of tokenStrings(), so both must start with the same token.
    std::unique_ptr<QMimeData> data(palette.mimeData({palette.item(0)}));
    VLRulePatternTokenField field;
    field.insertPieces(0, VLRulePatternTokenField::piecesFromMimeData(data.get(), &field));
    EXPECT_EQ(field.objectValue(), tokens.first());
}

} // namespace
