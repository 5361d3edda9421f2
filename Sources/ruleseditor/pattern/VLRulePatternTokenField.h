#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>

class QHBoxLayout;
class QLineEdit;
class QMimeData;
class VLRulePatternToken;

// The editor of one naming pattern: literal text shown plain and labels shown
// as rounded tokens with their menus. Text typed into the trailing entry is
// split into text and tokens when Return is pressed or focus leaves (Return
// stays in the field: it never closes the sheet); tokens are dragged in and
// out under `VLRulePatternTokenField::MimeType` and moved inside the field.
class VLRulePatternTokenField : public QFrame {
    Q_OBJECT
public:
    static constexpr const char *MimeType = "application/x-vidlore-rule-pattern-token";

    // One element of the pattern: a text piece or a token (never both).
    struct Piece {
        QString text;
        QPointer<VLRulePatternToken> token;
    };

    explicit VLRulePatternTokenField(QWidget *parent = nullptr);
    ~VLRulePatternTokenField() override;

    // A string is split into text pieces and tokens; any other value empties
    // the field.
    void setObjectValue(const QVariant &value);
    // The pattern text: text pieces as they are, tokens in their label form.
    QString objectValue() const;

    const QList<Piece> &pieces() const { return m_pieces; }
    QList<VLRulePatternToken *> tokens() const;

    // Loading: every complete "{...}" becomes a token, the rest text.
    static QList<Piece> piecesFromPattern(const QString &pattern, QObject *tokenParent);
    // Typing and pasting: as loading, and a trailing "{" without its closing
    // brace makes the rest a token.
    static QList<Piece> piecesFromTypedText(const QString &text, QObject *tokenParent);

    // Drag and drop payload of a list of pieces, and its reading back.
    static QMimeData *mimeDataForPieces(const QList<Piece> &pieces);
    // The payload of a token of this field dragged by its face: dropped in
    // this field it moves the token, elsewhere it is a copy.
    QMimeData *mimeDataForMovingToken(const QWidget *face) const;
    static QList<Piece> piecesFromMimeData(const QMimeData *data, QObject *tokenParent);

    // Appends what the user typed (the text of the trailing entry).
    void addTypedText(const QString &text);
    void insertPieces(qsizetype index, const QList<Piece> &pieces);
    void removePieceAt(qsizetype index);
    // Moves a piece before the piece now at `before` (size(): to the end).
    void movePiece(qsizetype from, qsizetype before);

    QLineEdit *entry() const { return m_entry; }

signals:
    void objectValueChanged();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void notifyChanged();
    qsizetype pieceIndexAt(const QPoint &position) const;

    QList<Piece> m_pieces;
    QHBoxLayout *m_layout = nullptr;
    QLineEdit *m_entry = nullptr;
    QList<QWidget *> m_pieceWidgets;
    // Tells this field's own drags from others.
    const quint64 m_serial;
};
