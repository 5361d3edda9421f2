/*
 * Lets a control type be handed around as a factory object, by wrapping its constructor in a
 * function.
 */
#pragma once

#include "ruleseditor/actions/VLCriteriaViewFactory.h"

#include <functional>

// Makes controls of one kind, given as the function that constructs them.
class VLClassCriteriaViewFactory : public VLCriteriaViewFactory {
public:
    using Class = std::function<QWidget *(const QRect &frame, QWidget *parent)>;
    explicit VLClassCriteriaViewFactory(Class cls);
    QWidget *createView(const QRect &frame, QWidget *parent) const override;

    template<typename Control>
    static std::shared_ptr<VLClassCriteriaViewFactory> forClass()
    {
        // Control must derive from QWidget and have a constructor taking the frame and the parent,
        // or this does not compile.
        return std::make_shared<VLClassCriteriaViewFactory>(
            [](const QRect &frame, QWidget *parent) -> QWidget * { return new Control(frame, parent); });
    }

private:
    Class m_cls;
};
