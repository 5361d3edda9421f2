/*
 * Wraps one rule label as an editable token and builds the menu that edits it. The metadata type
 * behind the label's name decides which entries menu() offers, and those entries and text fields
 * call back into the editing methods. Edits to functions work on a copy of the label's function
 * list, store it back and emit changed(). m_replaceItem and m_limitItem keep the submenu entries
 * that menu() built, so that the text handlers can tick or untick them as their function comes and
 * goes.
 */
#include "ruleseditor/pattern/VLRulePatternToken.h"

#include <VLMedia/VLMetaData.h>

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QWidgetAction>

#include <array>

namespace {

const QString kFileName = QStringLiteral("fileName");
const QString kReplace = QStringLiteral("replace");
const QString kLimit = QStringLiteral("limit");
const QString kMovieMetadata = QStringLiteral("movieMetadata");
const QString kTrackMetadata = QStringLiteral("trackMetadata");

// Functions that shut each other out within a group: toggleAction() drops the other members when
// one is turned on. The groups are independent of each other, so capitalize and snakeCase can both
// be on.
const std::array<QStringList, 3> &exclusiveGroups()
{
    static const std::array<QStringList, 3> groups = {
        QStringList {QStringLiteral("capitalize"), QStringLiteral("lower"), QStringLiteral("upper")},
        QStringList {QStringLiteral("camelCase"), QStringLiteral("llamaCase"), QStringLiteral("snakeCase"),
            QStringLiteral("trainCase"), QStringLiteral("dotCase")},
        QStringList {QStringLiteral("year"), QStringLiteral("month"), QStringLiteral("day")},
    };
    return groups;
}

// A menu entry holding a text field, laid out at x 20 like the other items.
QLineEdit *addFieldItem(QMenu *menu, const QString &text, const QString &accessibleName)
{
    auto *holder = new QWidget(menu);
    auto *field = new QLineEdit(text, holder);
    // No layout is involved, so the sizes must agree by hand: the field ends at x 320 and y 28,
    // inside the holder's 330 by 32.
    field->setGeometry(20, 4, 300, 24);
    field->setAccessibleName(accessibleName);
    holder->setFixedSize(330, 32);
    auto *item = new QWidgetAction(menu);
    // The action takes ownership of the holder and so of the field; the returned pointer is good
    // only as long as the menu lives.
    item->setDefaultWidget(holder);
    menu->addAction(item);
    return field;
}

} // namespace

VLRulePatternToken::VLRulePatternToken(const QString &labelText, QObject *parent)
    : QObject(parent)
    , m_label(VLRuleLabel::initWithString(labelText))
{
}

// The file name is not looked up in VLMetaData: it has its own title, always counts as text, and
// gets no Source submenu.
bool VLRulePatternToken::isStandardToken(const QString &name)
{
    return name == kFileName;
}

QString VLRulePatternToken::displayValueForKey(const QString &key)
{
    return key == kFileName ? tr("Filename") : key;
}

QString VLRulePatternToken::displayString() const
{
    if (isStandardToken(m_label.name()))
        return displayValueForKey(m_label.name());
    return VLMetaData::displayValueForKey(m_label.name());
}

// Picks the type that selects the menu's entries. A name VLMetaData does not declare, or one of a
// type not listed below, becomes Other, which still gets the case functions and Replace but no
// Limit, Pad or date parts.
int VLRulePatternToken::tokenTypeForName(const QString &name)
{
    if (name == kFileName)
        return Text;
    const std::optional<VLMetaData::ValueType> declared = VLMetaData::declaredType(name);
    if (!declared)
        return Other;
    switch (*declared) {
    case VLMetaData::ValueType::Text:
        return Text;
    case VLMetaData::ValueType::Unsigned64:
    case VLMetaData::ValueType::Boolean:
    case VLMetaData::ValueType::Signed32:
        return Number;
    case VLMetaData::ValueType::TextList:
    case VLMetaData::ValueType::ImageList:
        return List;
    case VLMetaData::ValueType::Date:
        return Date;
    default:
        return Other;
    }
}

int VLRulePatternToken::tokenType() const
{
    return tokenTypeForName(m_label.name());
}

// First match, or -1. A label may hold the same function more than once; the lookups and edits
// built on this one touch only the first.
qsizetype VLRulePatternToken::indexOfAction(const QString &name) const
{
    const QList<VLRuleLabelFunction> &functions = m_label.functions();
    for (qsizetype i = 0; i < functions.size(); ++i)
        if (functions[i].name() == name)
            return i;
    return -1;
}

std::optional<VLRuleLabelFunction> VLRulePatternToken::getAction(const QString &name) const
{
    const qsizetype index = indexOfAction(name);
    if (index < 0)
        return std::nullopt;
    return m_label.functions().at(index);
}

bool VLRulePatternToken::isActionEnabled(const QString &name) const
{
    return indexOfAction(name) >= 0;
}

// Appends without looking for an existing entry, so a caller that wants no duplicate checks first,
// as toggleAction() does.
void VLRulePatternToken::enableAction(const QString &name)
{
    QList<VLRuleLabelFunction> functions = m_label.functions();
    functions.append(VLRuleLabelFunction::initWithName(name));
    m_label.setFunctions(functions);
    emit changed();
}

// A name that is not on the label changes nothing and emits nothing, which lets toggleAction()
// call this for each rival without checking.
void VLRulePatternToken::disableAction(const QString &name)
{
    const qsizetype index = indexOfAction(name);
    if (index < 0)
        return;
    QList<VLRuleLabelFunction> functions = m_label.functions();
    functions.removeAt(index);
    m_label.setFunctions(functions);
    emit changed();
}

// The index is not checked here: it must come from a successful indexOfAction() on the same,
// unchanged label.
void VLRulePatternToken::setFunctionArguments(qsizetype index, const QStringList &arguments)
{
    QList<VLRuleLabelFunction> functions = m_label.functions();
    functions[index].setArguments(arguments);
    m_label.setFunctions(functions);
    emit changed();
}

void VLRulePatternToken::toggleAction(const QString &name)
{
    if (isActionEnabled(name)) {
        disableAction(name);
        return;
    }
    // The new function goes in before its rivals go out, and each step emits changed(): turning on
    // upper for [lower] passes through [lower, upper] to [upper], with two signals.
    enableAction(name);
    for (const QStringList &group : exclusiveGroups()) {
        if (!group.contains(name))
            continue;
        // Only the first function of each other member goes, as unchecking
        // its item would do.
        for (const QString &other : group)
            if (other != name)
                disableAction(other);
    }
}

// An empty base stands for the current metadata, as in the Source submenu.
void VLRulePatternToken::setMetadataSource(const QString &base)
{
    m_label.setKeyPathBase(base);
    emit changed();
}

// The find text decides whether the replace function exists: a text creates or updates it, an
// empty one removes it together with its replacement. With arguments (a, b), entering c gives (c,
// b).
void VLRulePatternToken::findTextDidEndEditing(const QString &text)
{
    const qsizetype index = indexOfAction(kReplace);
    if (index >= 0) {
        if (text.isEmpty()) {
            disableAction(kReplace);
            if (m_replaceItem)
                m_replaceItem->setChecked(false);
            return;
        }
        // The function may carry no arguments yet, so the first one is appended rather than
        // assigned; arguments after it are kept.
        QStringList arguments = m_label.functions().at(index).arguments();
        if (arguments.isEmpty())
            arguments.append(text);
        else
            arguments[0] = text;
        setFunctionArguments(index, arguments);
        return;
    }
    if (text.isEmpty())
        return;
    QList<VLRuleLabelFunction> functions = m_label.functions();
    // The empty second argument holds the place that replaceTextDidEndEditing() later fills.
    functions.append(VLRuleLabelFunction::initWithName(kReplace, {text, QString()}));
    m_label.setFunctions(functions);
    if (m_replaceItem)
        m_replaceItem->setChecked(true);
    emit changed();
}

// Only changes an existing replace function, never creates one: that is left to
// findTextDidEndEditing().
void VLRulePatternToken::replaceTextDidEndEditing(const QString &text)
{
    const qsizetype index = indexOfAction(kReplace);
    if (index < 0)
        return;
    QStringList arguments = m_label.functions().at(index).arguments();
    // Without a find text the replacement has no place to go.
    if (arguments.isEmpty())
        return;
    if (arguments.size() == 1)
        arguments.append(text);
    else
        arguments[1] = text;
    setFunctionArguments(index, arguments);
}

// Zero means no limit, and text that is not a whole number, or is too large for 64 bits, counts as
// zero. So " 05 " is stored as "5", while "abc" or an empty field removes the function.
void VLRulePatternToken::limitTextDidEndEditing(const QString &text)
{
    bool ok = false;
    qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        value = 0;
    const qsizetype index = indexOfAction(kLimit);
    if (index >= 0) {
        if (value == 0) {
            disableAction(kLimit);
            if (m_limitItem)
                m_limitItem->setChecked(false);
            return;
        }
        QStringList arguments = m_label.functions().at(index).arguments();
        if (arguments.isEmpty())
            arguments.append(QString::number(value));
        else
            arguments[0] = QString::number(value);
        setFunctionArguments(index, arguments);
        return;
    }
    if (value == 0)
        return;
    QList<VLRuleLabelFunction> functions = m_label.functions();
    functions.append(VLRuleLabelFunction::initWithName(kLimit, {QString::number(value)}));
    m_label.setFunctions(functions);
    if (m_limitItem)
        m_limitItem->setChecked(true);
    emit changed();
}

// The tick shows the label as it was when the menu was built; a click goes by the label's function
// list, not by the tick.
void VLRulePatternToken::addFunctionItem(QMenu *menu, const QString &title, const QString &function)
{
    QAction *item = menu->addAction(title);
    item->setCheckable(true);
    item->setChecked(isActionEnabled(function));
    item->setData(function);
    connect(item, &QAction::triggered, this, [this, function] { toggleAction(function); });
}

// Builds a new menu from the label's present state on each call, and points m_replaceItem or
// m_limitItem at its entries where the type has them. A Number token gets only Pad and Source, a
// Text token the case functions, Replace and Limit. Nothing here deletes the menu: that rests with
// the parent or the caller.
QMenu *VLRulePatternToken::menu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const int type = tokenType();
    if (type == Other || type == Text || type == List) {
        addFunctionItem(menu, tr("Capitalize"), QStringLiteral("capitalize"));
        addFunctionItem(menu, tr("lowercase"), QStringLiteral("lower"));
        addFunctionItem(menu, tr("UPPERCASE"), QStringLiteral("upper"));
    }
    if (type == Other || type == Text) {
        addFunctionItem(menu, tr("CamelCase"), QStringLiteral("camelCase"));
        addFunctionItem(menu, tr("llamaCase"), QStringLiteral("llamaCase"));
        addFunctionItem(menu, tr("snake_case"), QStringLiteral("snakeCase"));
        addFunctionItem(menu, tr("train-case"), QStringLiteral("trainCase"));
        addFunctionItem(menu, tr("dot.case"), QStringLiteral("dotCase"));
        addFunctionItem(menu, tr("Strip"), QStringLiteral("strip"));
        addFunctionItem(menu, tr("Clean"), QStringLiteral("clean"));
        menu->addSeparator();

        const std::optional<VLRuleLabelFunction> replace = getAction(kReplace);
        QMenu *submenu = menu->addMenu(tr("Replace..."));
        m_replaceItem = submenu->menuAction();
        m_replaceItem->setCheckable(true);
        m_replaceItem->setChecked(replace.has_value());
        // A disabled entry serves as the caption of the field below it.
        submenu->addAction(tr("Find:"))->setEnabled(false);
        // value() gives an empty string past the end of the list, so a missing function or
        // argument shows as an empty field.
        const QStringList arguments = replace ? replace->arguments() : QStringList();
        QLineEdit *find = addFieldItem(submenu, arguments.value(0), tr("Find"));
        submenu->addAction(tr("Replace:"))->setEnabled(false);
        QLineEdit *replacement = addFieldItem(submenu, arguments.value(1), tr("Replace"));
        replacement->setEnabled(replace.has_value());
        QWidget::setTabOrder(find, replacement);
        // The find text is applied first, because whether the replacement can be edited depends on
        // the function that this creates or removes.
        connect(find, &QLineEdit::editingFinished, this, [this, find, replacement] {
            findTextDidEndEditing(find->text());
            replacement->setEnabled(isActionEnabled(kReplace));
        });
        connect(replacement, &QLineEdit::editingFinished, this,
            [this, replacement] { replaceTextDidEndEditing(replacement->text()); });
    }
    if (type == Number)
        addFunctionItem(menu, tr("Pad"), QStringLiteral("pad"));
    if (type == List || type == Text) {
        const std::optional<VLRuleLabelFunction> limit = getAction(kLimit);
        QMenu *submenu = menu->addMenu(tr("Limit"));
        m_limitItem = submenu->menuAction();
        m_limitItem->setCheckable(true);
        m_limitItem->setChecked(limit.has_value());
        submenu->addAction(tr("Max. number of items:"))->setEnabled(false);
        QLineEdit *field = addFieldItem(submenu, limit ? limit->arguments().value(0) : QString(), tr("Limit"));
        connect(field, &QLineEdit::editingFinished, this, [this, field] { limitTextDidEndEditing(field->text()); });
    }
    if (type == Date) {
        addFunctionItem(menu, tr("Year"), QStringLiteral("year"));
        addFunctionItem(menu, tr("Month"), QStringLiteral("month"));
        addFunctionItem(menu, tr("Day"), QStringLiteral("day"));
    }
    if (!isStandardToken(m_label.name())) {
        if (!menu->isEmpty())
            menu->addSeparator();
        QMenu *source = menu->addMenu(tr("Source"));
        // Action groups are exclusive by default, so choosing one source unticks the others.
        auto *group = new QActionGroup(source);
        const std::array<std::pair<QString, QString>, 3> sources = {{
            {tr("Current Metadata"), QString()},
            {tr("File"), kMovieMetadata},
            {QStringLiteral("iTunes"), kTrackMetadata},
        }};
        const QString base = m_label.keyPathBase();
        const bool known = base == kMovieMetadata || base == kTrackMetadata;
        for (const auto &entry : sources) {
            const QString value = entry.second;
            QAction *item = source->addAction(entry.first);
            item->setCheckable(true);
            item->setData(value);
            // A base that is neither of the two known ones ticks Current Metadata, so exactly one
            // entry is ticked: trackMetadata ticks the last, an empty or unfamiliar base the
            // first. The label keeps its base until an entry is chosen.
            item->setChecked(value.isEmpty() ? !known : base == value);
            group->addAction(item);
            connect(item, &QAction::triggered, this, [this, value] { setMetadataSource(value); });
        }
    }
    return menu;
}
