/*
 * Turns an ordered list of language codes into menu items. fill reaches the virtual languageCodes
 * through sortedLanguageCodes, so it has to wait for the subclass's constructor: called from this
 * class's own, it would run the base version, which throws.
 */
#include "ui/menus/VLLanguagesMenu.h"

#include "base/vocabulary/VLVocabularies.h"

#include <stdexcept>

VLLanguagesMenu::VLLanguagesMenu(QObject *parent) : VLMenu(parent) {}

QStringList VLLanguagesMenu::languageCodes() const
{
    throw std::logic_error("You must override languageCodes in a subclass");
}

QVariantList VLLanguagesMenu::sortedLanguageCodes() const
{
    return VLVocabularies::sortedLanguageCodes(languageCodes(), hasUndefinedLanguage(),
                                               VLVocabularies::preferredLanguages());
}

void VLLanguagesMenu::fill()
{
    for (const QVariant &element : sortedLanguageCodes()) {
        if (!element.isValid()) {
            addSeparator();
            continue;
        }
        const QString code = element.toString();
        // Only two-letter codes are looked up by name; a code of another length, such as "und", is
        // shown as Undefined.
        if (code.size() == 2) {
            const QString name = VLVocabularies::languageDisplayName(code);
            if (!name.isNull())
                addItemWithObject(name, code);
        } else {
            addItemWithObject(localized("Undefined"), code);
        }
    }
}
