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

namespace {

const QString kTokenStringKey = QStringLiteral("tokenString");

VLRulePatternTokenField::Piece textPiece(const QString &text)
{
    return {text, nullptr};
}

} // namespace

VLRulePatternTokenField::VLRulePatternTokenField(QWidget *parent)
    : QFrame(parent)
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
        m_entry->clear();
        addTypedText(typed);
    });
}

VLRulePatternTokenField::~VLRulePatternTokenField() = default;

QList<VLRulePatternTokenField::Piece> VLRulePatternTokenField::piecesFromPattern(
    const QString &pattern, QObject *tokenParent)
{
    static const QRegularExpression labelExpression(QStringLiteral("\\{([^\\}]+)\\}"));
    QList<Piece> pieces;
    if (!labelExpression.isValid()) {
        VLLogWarning(QStringLiteral("Invalid regular expression: %1").arg(labelExpression.errorString()));
        return pieces;
    }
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
    if (pieces.isEmpty() || pieces.last().token)
        return pieces;
    // Only an unterminated trailing "{..." is taken as a label being typed.
    const QString tail = pieces.last().text;
    const qsizetype brace = tail.lastIndexOf(QLatin1Char('{'));
    if (brace < 0 || brace + 1 >= tail.size() || tail.indexOf(QLatin1Char('}'), brace) >= 0)
        return pieces;
    pieces.removeLast();
    if (brace > 0)
        pieces.append(textPiece(tail.left(brace)));
    pieces.append({QString(), new VLRulePatternToken(tail.mid(brace + 1), tokenParent)});
    return pieces;
}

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

QList<VLRulePatternTokenField::Piece> VLRulePatternTokenField::piecesFromMimeData(
    const QMimeData *data, QObject *tokenParent)
{
    QList<Piece> pieces;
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
    delete m_pieces.takeAt(index).token.data();
    rebuild();
    notifyChanged();
}

void VLRulePatternTokenField::notifyChanged()
{
    setAccessibleDescription(objectValue());
    emit objectValueChanged();
}

void VLRulePatternTokenField::rebuild()
{
    qDeleteAll(m_pieceWidgets);
    m_pieceWidgets.clear();
    for (qsizetype i = 0; i < m_pieces.size(); ++i) {
        const Piece &piece = m_pieces[i];
        QWidget *widget = nullptr;
        if (piece.token) {
            auto *button = new VLRulePatternTokenButton(piece.token, true, this);
            connect(button, &VLRulePatternTokenButton::menuClosed, this, &VLRulePatternTokenField::notifyChanged);
            connect(piece.token, &VLRulePatternToken::changed, this, &VLRulePatternTokenField::notifyChanged,
                Qt::UniqueConnection);
            widget = button;
        } else {
            auto *text = new QLineEdit(piece.text, this);
            text->setFrame(false);
            text->setAccessibleName(tr("Pattern Text"));
            text->setFixedWidth(text->fontMetrics().horizontalAdvance(piece.text) + 6);
            connect(text, &QLineEdit::textEdited, this, [this, text](const QString &edited) {
                const qsizetype index = m_pieceWidgets.indexOf(text);
                if (index < 0)
                    return;
                m_pieces[index].text = edited;
                text->setFixedWidth(text->fontMetrics().horizontalAdvance(edited) + 6);
                notifyChanged();
            });
            connect(text, &QLineEdit::editingFinished, this, [this, text] {
                const qsizetype index = m_pieceWidgets.indexOf(text);
                if (index < 0 || !text->isModified())
                    return;
                // Edited text is split again, so that a typed label becomes a
                // token; the rebuild is left to the event loop because this
                // line edit is among the widgets it replaces.
                QMetaObject::invokeMethod(this, [this, index] {
                    if (index >= m_pieces.size() || m_pieces[index].token)
                        return;
                    const QString edited = m_pieces.takeAt(index).text;
                    QList<Piece> pieces = piecesFromTypedText(edited, this);
                    for (qsizetype offset = 0; offset < pieces.size(); ++offset)
                        m_pieces.insert(index + offset, pieces[offset]);
                    rebuild();
                    notifyChanged();
                }, Qt::QueuedConnection);
            });
            widget = text;
        }
        m_layout->insertWidget(int(i), widget);
        m_pieceWidgets.append(widget);
    }
}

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
    const QList<Piece> pieces = piecesFromMimeData(event->mimeData(), this);
    if (pieces.isEmpty())
        return;
    insertPieces(pieceIndexAt(event->position().toPoint()), pieces);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
