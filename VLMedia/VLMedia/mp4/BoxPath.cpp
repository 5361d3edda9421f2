/*
 * Walks dotted paths down the tree, one child per component, skipping empty components. resolve()
 * stops at the first component that matches no child and returns the rest as a property name.
 * findBox() needs every component to name a box, and can add missing containers as it goes. Both
 * use the same parsing and matching of components.
 */
#include "BoxPath.h"

#include "BoxFactory.h"
#include "ContainerBox.h"

#include <QStringList>

namespace vl::mp4 {

namespace {

// One step of a path; without brackets the index is 0, the first match.
struct Component {
    QString name;
    int index = 0;
    bool valid = true;
};

Component parseComponent(const QString &text)
{
    Component component;
    component.name = text;
    const qsizetype bracket = text.indexOf(QLatin1Char('['));
    if (bracket >= 0 && text.endsWith(QLatin1Char(']'))) {
        component.name = text.left(bracket);
        bool ok = false;
        // For "trak[1]" the bracket is at 4 and the size is 7, so one character from position 5 is
        // read: "1".
        component.index = text.mid(bracket + 1, text.size() - bracket - 2).toInt(&ok);
        component.valid = ok && component.index >= 0;
    }
    return component;
}

Box *matchChild(ContainerBox *container, const Component &component)
{
    if (!component.valid)
        return nullptr;
    if (component.name == QLatin1String("*"))
        return container->child(0, component.index);
    // A zero code must not reach child(), where 0 matches any type.
    const FourCC exact = fourCCFromString(component.name);
    if (exact) {
        if (Box *box = container->child(exact, component.index))
            return box;
    }
    // The second pass starts counting afresh and includes the exact matches too, so the index runs
    // over all spellings together.
    int seen = 0;
    for (const auto &child : container->children()) {
        if (fourCCToString(child->type()).compare(component.name, Qt::CaseInsensitive) == 0) {
            if (seen++ == component.index)
                return child.get();
        }
    }
    return nullptr;
}

} // namespace

BoxPath::Resolution BoxPath::resolve(Box *start, const QString &path)
{
    Resolution resolution;
    if (!start)
        return resolution;
    const QStringList parts = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    Box *current = start;
    qsizetype i = 0;
    for (; i < parts.size(); ++i) {
        ContainerBox *container = current->asContainer();
        if (!container)
            break;
        Box *next = matchChild(container, parseComponent(parts[i]));
        if (!next)
            break;
        current = next;
    }
    resolution.box = current;
    // The leftover components are joined again with their brackets intact, as in
    // "entries[1].trackId".
    resolution.property = parts.mid(i).join(QLatin1Char('.'));
    return resolution;
}

Box *BoxPath::findBox(Box *start, const QString &path, bool create)
{
    if (!start)
        return nullptr;
    Box *current = start;
    for (const QString &part : path.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        ContainerBox *container = current->asContainer();
        if (!container)
            return nullptr;
        const Component component = parseComponent(part);
        Box *next = matchChild(container, component);
        // Only a first child is made: a missing "trak[2]" gives null instead of filling up the
        // siblings before it.
        if (!next && create && component.index == 0) {
            const FourCC type = fourCCFromString(component.name);
            if (!type || !BoxFactory::isContainer(container->type(), type))
                return nullptr;
            next = container->addChild(BoxFactory::make(container->type(), type));
        }
        if (!next)
            return nullptr;
        current = next;
    }
    return current;
}

} // namespace vl::mp4
