/*
 * Edits a naming pattern as an ordered list of pieces, with one widget for each piece and a
 * trailing entry for new text. The list is the source of truth and the widgets mirror it index by
 * index, so a change of structure alters the list first, then calls rebuild(), then
 * notifyChanged(). Typing inside a text piece updates that piece directly and leaves the splitting
 * until editing ends. Loaded, typed and dropped content is turned into pieces by the same
 * splitting functions.
 */
#include "ruleseditor/pattern/VLRulePatternTokenField.h"

#include "ruleseditor/pattern/VLRulePatternToken.h"
#include "ruleseditor/pattern/VLRulePatternTokenButton.h"

#include "VLLogger.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

namespace {

const QString kTokenStringKey = QStringLiteral("tokenString");
// "<field serial> <piece index>" of a token dragged inside its own field.
const QString kMoveMimeType = QStringLiteral("application/x-vidlore-rule-pattern-token-move");

// Starts at 1 because toULongLong() gives 0 for unreadable text, which therefore matches no field.
std::atomic<quint64> g_nextSerial {1};

// Qt offers a key as ShortcutOverride before it sends the KeyPress, so the event filter has to
// recognise both. Both are QKeyEvent objects, which is what permits the cast.
bool isReturn(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

VLRulePatternTokenField::Piece textPiece(const QString &text)
{
    return {text, nullptr};
}

} // namespace

VLRulePatternTokenField::VLRulePatternTokenField(QWidget *parent)
    : QFrame(parent)
    , m_serial(g_nextSerial++)
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    QFont small = font();
    small.setPointSize(10);
    setFont(small);
    setAcceptDrops(true);
    setAccessibleName(tr("Pattern"));

    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(2, 1, 2, 1);
    m_layout->setSpacing(1);
    m_entry = new QLineEdit(this);
    m_entry->setFrame(false);
    m_entry->setAccessibleName(tr("Pattern Text"));
    m_entry->installEventFilter(this);
    m_layout->addWidget(m_entry, 1);
    connect(m_entry, &QLineEdit::editingFinished, this, [this] {
        const QString typed = m_entry->text();
        // Emptied before the text is added, so that a second editingFinished finds nothing to add
        // again.
        m_entry->clear();
        addTypedText(typed);
    });
}

VLRulePatternTokenField::~VLRulePatternTokenField() = default;

QList<VLRulePatternTokenField::Piece> VLRulePatternTokenField::piecesFromPattern(
    const QString &pattern, QObject *tokenParent)
{
    // At least one character is required between the braces, so "{}" stays literal text. An inner
    // opening brace is allowed: "{a{b}" is one label starting at the first brace.
    static const QRegularExpression labelExpression(QStringLiteral("\\{([^\\}]+)\\}"));
    QList<Piece> pieces;
    if (!labelExpression.isValid()) {
        VLLogWarning(QStringLiteral("Invalid regular expression: %1").arg(labelExpression.errorString()));
        return pieces;
    }
    // Marks the end of the last match; whatever lies between it and the next match is literal. For
    // "a{x}b" the match spans 1 to 4, giving the text "a", the token, and then the text "b" from
    // position 4.
    qsizetype position = 0;
    for (const QRegularExpressionMatch &match : labelExpression.globalMatch(pattern)) {
        if (match.capturedStart() > position)
            pieces.append(textPiece(pattern.mid(position, match.capturedStart() - position)));
        pieces.append({QString(), new VLRulePatternToken(match.captured(0), tokenParent)});
        position = match.capturedEnd();
    }
    if (position < pattern.size())
        pieces.append(textPiece(pattern.mid(position)));
    return pieces;
}

QList<VLRulePatternTokenField::Piece> VLRulePatternTokenField::piecesFromTypedText(
    const QString &text, QObject *tokenParent)
{
    QList<Piece> pieces = piecesFromPattern(text, tokenParent);
    // After a token at the very end, or with no input, there is no literal tail that could hold an
    // open brace.
    if (pieces.isEmpty() || pieces.last().token)
        return pieces;
    // Only an unterminated trailing "{..." is taken as a label being typed.
    const QString tail = pieces.last().text;
    // For the tail "ab{na" the brace is at 2, leaving the text "ab" and a token made from "na". A
    // lone "{" at the end has nothing after it and stays text, as does a tail whose last brace is
    // closed.
    const qsizetype brace = tail.lastIndexOf(QLatin1Char('{'));
    if (brace < 0 || brace + 1 >= tail.size() || tail.indexOf(QLatin1Char('}'), brace) >= 0)
        return pieces;
    pieces.removeLast();
    if (brace > 0)
        pieces.append(textPiece(tail.left(brace)));
    pieces.append({QString(), new VLRulePatternToken(tail.mid(brace + 1), tokenParent)});
    return pieces;
}

// Writes a JSON array in piece order: a plain string for text, an object holding the label form
// for a token. The difference in kind lets the reader restore tokens without parsing them out of
// text. The caller takes over the returned object.
QMimeData *VLRulePatternTokenField::mimeDataForPieces(const QList<Piece> &pieces)
{
    QJsonArray array;
    for (const Piece &piece : pieces) {
        if (piece.token)
            array.append(QJsonObject {{kTokenStringKey, piece.token->tokenString()}});
        else
            array.append(piece.text);
    }
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(MimeType), QJsonDocument(array).toJson(QJsonDocument::Compact));
    return data;
}

QMimeData *VLRulePatternTokenField::mimeDataForMovingToken(const QWidget *face) const
{
    // The cast only serves the pointer comparison, as the list holds non-const widgets. A face
    // that is not listed yields an empty array, from which a drop reads no pieces.
    const qsizetype index = m_pieceWidgets.indexOf(const_cast<QWidget *>(face));
    if (index < 0 || !m_pieces[index].token)
        return mimeDataForPieces({});
    QMimeData *data = mimeDataForPieces({m_pieces[index]});
    // Piece 2 of the field with serial 7 is written as "7 2". The regular payload stays beside it,
    // so other fields can still read the token as a copy.
    data->setData(kMoveMimeType, QByteArray::number(m_serial) + ' ' + QByteArray::number(index));
    return data;
}

QList<VLRulePatternTokenField::Piece> VLRulePatternTokenField::piecesFromMimeData(
    const QMimeData *data, QObject *tokenParent)
{
    QList<Piece> pieces;
    // The field's own format wins over plain text when both are present. Malformed JSON reads as
    // an empty array and gives no pieces, and array elements of an unexpected kind are skipped.
    if (data->hasFormat(QString::fromLatin1(MimeType))) {
        const QJsonArray array = QJsonDocument::fromJson(data->data(QString::fromLatin1(MimeType))).array();
        for (const QJsonValue &value : array) {
            if (value.isString())
                pieces.append(piecesFromTypedText(value.toString(), tokenParent));
            else if (value.isObject() && value.toObject().value(kTokenStringKey).isString())
                pieces.append(
                    {QString(), new VLRulePatternToken(value.toObject().value(kTokenStringKey).toString(), tokenParent)});
        }
    } else if (data->hasText()) {
        pieces = piecesFromTypedText(data->text(), tokenParent);
    }
    return pieces;
}

void VLRulePatternTokenField::setObjectValue(const QVariant &value)
{
    // The tokens are children of this field, so clearing the list alone would keep them alive
    // until the field itself goes.
    for (const Piece &piece : std::as_const(m_pieces))
        delete piece.token.data();
    m_pieces.clear();
    if (value.typeId() == QMetaType::QString)
        m_pieces = piecesFromPattern(value.toString(), this);
    rebuild();
    notifyChanged();
}

QString VLRulePatternTokenField::objectValue() const
{
    QString pattern;
    for (const Piece &piece : m_pieces)
        pattern += piece.token ? piece.token->tokenString() : piece.text;
    return pattern;
}

QList<VLRulePatternToken *> VLRulePatternTokenField::tokens() const
{
    QList<VLRulePatternToken *> tokens;
    for (const Piece &piece : m_pieces)
        if (piece.token)
            tokens.append(piece.token);
    return tokens;
}

void VLRulePatternTokenField::addTypedText(const QString &text)
{
    if (text.isEmpty())
        return;
    insertPieces(m_pieces.size(), piecesFromTypedText(text, this));
}

// Takes ownership of the tokens by making them children of this field, and clamps an index outside
// the list to its nearest end. Advancing the index keeps the given order: x and y inserted at 1
// into a, b give a, x, y, b. The signal is sent once for the whole batch.
void VLRulePatternTokenField::insertPieces(qsizetype index, const QList<Piece> &pieces)
{
    if (pieces.isEmpty())
        return;
    index = std::clamp<qsizetype>(index, 0, m_pieces.size());
    for (const Piece &piece : pieces) {
        if (piece.token && piece.token->parent() != this)
            piece.token->setParent(this);
        m_pieces.insert(index++, piece);
    }
    rebuild();
    notifyChanged();
}

void VLRulePatternTokenField::removePieceAt(qsizetype index)
{
    if (index < 0 || index >= m_pieces.size())
        return;
    // For a text piece the pointer is null and the delete does nothing.
    delete m_pieces.takeAt(index).token.data();
    rebuild();
    notifyChanged();
}

void VLRulePatternTokenField::movePiece(qsizetype from, qsizetype before)
{
    if (from < 0 || from >= m_pieces.size())
        return;
    before = std::clamp<qsizetype>(before, 0, m_pieces.size());
    // Before itself or before its right neighbour is where the piece already stands, so nothing is
    // rebuilt or signalled.
    if (before == from || before == from + 1)
        return;
    const Piece piece = m_pieces.takeAt(from);
    // Taking the piece out shifts the later ones down by one. Moving index 0 before 2 in a, b, c
    // leaves b, c and inserts at 1, giving b, a, c.
    m_pieces.insert(before > from ? before - 1 : before, piece);
    rebuild();
    notifyChanged();
}

void VLRulePatternTokenField::notifyChanged()
{
    setAccessibleDescription(objectValue());
    emit objectValueChanged();
}

// Text widgets are deleted at once, so this must not run directly from a signal of one of them.
// Tokens are kept and only get new faces.
void VLRulePatternTokenField::rebuild()
{
    for (QWidget *widget : std::as_const(m_pieceWidgets)) {
        m_layout->removeWidget(widget);
        // A token face may be running the drag that dropped here.
        if (auto *button = qobject_cast<VLRulePatternTokenButton *>(widget))
            button->discard();
        else
            delete widget;
    }
    m_pieceWidgets.clear();
    for (qsizetype i = 0; i < m_pieces.size(); ++i) {
        const Piece &piece = m_pieces[i];
        QWidget *widget = nullptr;
        if (piece.token) {
            auto *button = new VLRulePatternTokenButton(piece.token, true, this);
            connect(button, &VLRulePatternTokenButton::menuClosed, this, &VLRulePatternTokenField::notifyChanged);
            // A token outlives its faces, so without the unique connection each rebuild would add
            // another one and a single change would be reported several times.
            connect(piece.token, &VLRulePatternToken::changed, this, &VLRulePatternTokenField::notifyChanged,
                Qt::UniqueConnection);
            widget = button;
        } else {
            auto *text = new QLineEdit(piece.text, this);
            text->installEventFilter(this);
            text->setFrame(false);
            text->setAccessibleName(tr("Pattern Text"));
            text->setFixedWidth(text->fontMetrics().horizontalAdvance(piece.text) + 6);
            connect(text, &QLineEdit::textEdited, this, [this, text](const QString &edited) {
                // The piece is found through its widget's place in the list; a widget no longer
                // listed has no piece to update.
                const qsizetype index = m_pieceWidgets.indexOf(text);
                if (index < 0)
                    return;
                m_pieces[index].text = edited;
                text->setFixedWidth(text->fontMetrics().horizontalAdvance(edited) + 6);
                notifyChanged();
            });
            connect(text, &QLineEdit::editingFinished, this, [this, text] {
                const qsizetype index = m_pieceWidgets.indexOf(text);
                // Text the user has not touched is not split again, so merely passing through with
                // the focus changes nothing.
                if (index < 0 || !text->isModified())
                    return;
                // Edited text is split again, so that a typed label becomes a
                // token; the rebuild is left to the event loop because this
                // line edit is among the widgets it replaces.
                QMetaObject::invokeMethod(this, [this, index] {
                    // Checked when the queued call runs, since the list may have changed after the
                    // call was posted.
                    if (index >= m_pieces.size() || m_pieces[index].token)
                        return;
                    const QString edited = m_pieces.takeAt(index).text;
                    QList<Piece> pieces = piecesFromTypedText(edited, this);
                    // The parts take the place of the old piece: "a{b}c" at index 1 becomes pieces
                    // 1, 2 and 3. Text that was emptied yields no parts, so the piece disappears.
                    for (qsizetype offset = 0; offset < pieces.size(); ++offset)
                        m_pieces.insert(index + offset, pieces[offset]);
                    rebuild();
                    notifyChanged();
                }, Qt::QueuedConnection);
            });
            widget = text;
        }
        // Inserting at the piece's own index keeps the trailing entry last in the layout.
        m_layout->insertWidget(int(i), widget);
        m_pieceWidgets.append(widget);
    }
}

// Returns the index to insert before, as insertPieces() and movePiece() expect it. With centres at
// 20 and 60, x = 30 gives 1 and x = 70 gives 2, the end.
qsizetype VLRulePatternTokenField::pieceIndexAt(const QPoint &position) const
{
    for (qsizetype i = 0; i < m_pieceWidgets.size(); ++i) {
        const QRect geometry = m_pieceWidgets[i]->geometry();
        if (position.x() < geometry.center().x())
            return i;
    }
    return m_pieces.size();
}

bool VLRulePatternTokenField::eventFilter(QObject *watched, QEvent *event)
{
    // Return ends the token being typed and stays here: it must not reach the
    // sheet, where it would press OK.
    if (isReturn(event) && qobject_cast<QLineEdit *>(watched)) {
        event->accept();
        // Accepting the override makes Qt deliver the key as a normal KeyPress instead of a
        // shortcut. The work below waits for that KeyPress, so the text is added once.
        if (event->type() == QEvent::ShortcutOverride)
            return false;
        if (watched == m_entry) {
            const QString typed = m_entry->text();
            m_entry->clear();
            addTypedText(typed);
        } else {
            // Leaving a text piece splits it again (its editingFinished).
            m_entry->setFocus();
        }
        // The line edit never sees the key, which is why the entry's text is added here rather
        // than through its editingFinished.
        return true;
    }
    // Backspace in the empty entry removes the piece before it.
    if (watched == m_entry && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace && m_entry->text().isEmpty()
        && !m_pieces.isEmpty()) {
        removePieceAt(m_pieces.size() - 1);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void VLRulePatternTokenField::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(MimeType)) || event->mimeData()->hasText())
        event->acceptProposedAction();
}

void VLRulePatternTokenField::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void VLRulePatternTokenField::dropEvent(QDropEvent *event)
{
    // Without a move entry the data is empty and does not split into two parts, so the drop falls
    // through to the copy below.
    const QList<QByteArray> move = event->mimeData()->data(kMoveMimeType).split(' ');
    if (move.size() == 2 && move[0].toULongLong() == m_serial) {
        // A token of this field moved inside it: the same token, not a copy.
        bool ok = false;
        const qsizetype from = move[1].toLongLong(&ok);
        // The index was written when the drag began, so it has to name a token still present
        // before it is used.
        if (ok && from >= 0 && from < m_pieces.size() && m_pieces[from].token) {
            movePiece(from, pieceIndexAt(event->position().toPoint()));
            event->setDropAction(Qt::MoveAction);
            event->accept();
            return;
        }
    }
    // The new tokens are created as children of this field, so insertPieces() has no parent to
    // change.
    const QList<Piece> pieces = piecesFromMimeData(event->mimeData(), this);
    if (pieces.isEmpty())
        return;
    insertPieces(pieceIndexAt(event->position().toPoint()), pieces);
    // The action set here is what the drag source gets back as the result of its drag.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
