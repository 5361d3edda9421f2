/*
 * Stores the construction function and calls it anew for each requested view.
 */
#include "ruleseditor/actions/VLClassCriteriaViewFactory.h"

VLClassCriteriaViewFactory::VLClassCriteriaViewFactory(Class cls)
    : m_cls(std::move(cls))
{
}

QWidget *VLClassCriteriaViewFactory::createView(const QRect &frame, QWidget *parent) const
{
    return m_cls(frame, parent);
}
