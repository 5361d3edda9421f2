#pragma once

#include "ui/menus/VLMenu.h"

#include <QVariantList>

// A menu of languages: the user's preferred languages, a separator, then the
// subclass's codes by display name in the current locale. Items carry their
// code as represented object; codes the locale cannot name give no item.
// Subclasses give the codes and call fill() from their constructor.
class VLLanguagesMenu : public VLMenu {
    Q_OBJECT

public:
    // The subclass's codes; the base class throws std::logic_error.
    virtual QStringList languageCodes() const;
    // Whether the menu starts with "Undefined" ("und") and a separator.
    virtual bool hasUndefinedLanguage() const { return false; }
    // The codes in menu order; an invalid QVariant marks a separator.
    QVariantList sortedLanguageCodes() const;

protected:
    explicit VLLanguagesMenu(QObject *parent = nullptr);
    void fill();
};
