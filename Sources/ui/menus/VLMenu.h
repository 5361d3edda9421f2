#pragma once

#include <QMap>
#include <QMetaType>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QVariant>

class VLPopUpButton;

// The value of an item that stands for "none" on purpose (the destination
// menu's "Current Location"), distinct from an item without a value.
struct VLNullObject {
    friend bool operator==(VLNullObject, VLNullObject) { return true; }
    friend bool operator!=(VLNullObject, VLNullObject) { return false; }
};
Q_DECLARE_METATYPE(VLNullObject)

// The items of a pop-up button, in menu order. An item carries its value as
// its tag (whole numbers) or as its represented object (anything else);
// separators are items of their own that cannot be chosen. A pop-up shows
// the menu as its model, so items inserted later appear at once.
class VLMenu : public QStandardItemModel {
    Q_OBJECT

public:
    enum Role {
        TagRole = Qt::UserRole + 1,
        RepresentedObjectRole,
        // Items with an action run VLMenu::performAction when chosen instead
        // of becoming the pop-up's value.
        ActionRole,
    };

    explicit VLMenu(QObject *parent = nullptr);

    QStandardItem *addItem(const QString &title, qint64 tag);
    QStandardItem *addItemWithObject(const QString &title, const QVariant &representedObject);
    // One item per entry, in plain (character code) order of the titles.
    void addItemsInPlainOrder(const QMap<qint64, QString> &titleByTag);
    void addSeparator();
    void insertSeparator(int row);
    bool isSeparator(int row) const;

    qint64 tagAt(int row) const;
    QVariant representedObjectAt(int row) const;
    // The first row (separators skipped) with the tag, or the represented
    // object; -1 when none.
    int rowForTag(qint64 tag) const;
    int rowForObject(const QVariant &object) const;
    // Titles in menu order, "-" for a separator.
    QStringList titles() const;

    // Menus that can make an item for a value they do not list answer its
    // row; the base answers -1.
    virtual int itemForObject(const QVariant &object);
    // The action of an item with ActionRole, chosen in `sender`.
    virtual void performAction(int row, VLPopUpButton *sender);

    static QVariant nullObject();
    static bool isNullObject(const QVariant &value);
    // A text of the application's default string table.
    static QString localized(const char *text);
};
