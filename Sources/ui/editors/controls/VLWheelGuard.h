#pragma once

#include <QObject>

class QWidget;

// Qt sends wheel events to pop-ups, combo boxes (editable ones too), sliders
// (the rating) and spin boxes (date edits, a table cell's editor) that do not
// have the focus, so scrolling a form over them changes their values.
// Installed on the application, this filter hands such a wheel to the scroll
// area around the control instead; a focused control still takes it.
class VLWheelGuard : public QObject {
    Q_OBJECT
public:
    // Once per application; later calls do nothing.
    static void installOnApplication();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit VLWheelGuard(QObject *parent);
    static bool isValueControl(const QWidget *widget);
    static QWidget *valueControlAt(QWidget *widget);
};
