#pragma once

#include "rules/labels/VLRuleLabel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QAction;
class QMenu;

// One label of a naming pattern shown as a rounded token. The token owns its
// parsed label; the menu it builds edits that label in place (functions and
// metadata source). Main thread only.
class VLRulePatternToken : public QObject {
    Q_OBJECT
public:
    enum TokenType { Other = 0, Text = 1, Number = 2, List = 3, Date = 4 };

    // Accepts the label with or without its braces; always yields a token.
    explicit VLRulePatternToken(const QString &labelText, QObject *parent = nullptr);

    const VLRuleLabel &label() const { return m_label; }
    QString tokenString() const { return m_label.tokenString(); }
    QString displayString() const;
    int tokenType() const;

    static bool isStandardToken(const QString &name);
    static QString displayValueForKey(const QString &key);
    // The type a label name has, from the metadata record's declared types.
    static int tokenTypeForName(const QString &name);

    // The first function of that name, or none.
    std::optional<VLRuleLabelFunction> getAction(const QString &name) const;
    bool isActionEnabled(const QString &name) const;
    void enableAction(const QString &name);
    void disableAction(const QString &name);

    // A new menu, owned by the caller, built from the label as it is now.
    QMenu *menu(QWidget *parent = nullptr);
    QAction *replaceItem() const { return m_replaceItem; }
    QAction *limitItem() const { return m_limitItem; }

    // Switches a function on (removing the others of its exclusive group) or
    // off, as a click on its menu item does.
    void toggleAction(const QString &name);
    // nullptr-like empty base: the video's current metadata.
    void setMetadataSource(const QString &base);

    void findTextDidEndEditing(const QString &text);
    void replaceTextDidEndEditing(const QString &text);
    void limitTextDidEndEditing(const QString &text);

signals:
    void changed();

private:
    qsizetype indexOfAction(const QString &name) const;
    void setFunctionArguments(qsizetype index, const QStringList &arguments);
    void addFunctionItem(QMenu *menu, const QString &title, const QString &function);

    VLRuleLabel m_label;
    QPointer<QAction> m_replaceItem;
    QPointer<QAction> m_limitItem;
};
