/*
 * Checks where a popover opens and what closes it, using a window with one button that opens it
 * and another that lies outside it. Closing destroys the popover, so each round opens a new one
 * and watches it through a guarded pointer.
 */
#include "../mainwindow/UiTestSupport.h"

#include "ui/editors/search/VLPopover.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>


// Opened beside its sender, reachable by accessibility, closed by a click
// outside or Escape and not by a click on its own controls.
TEST(Popover, ClosesOnAClickOutsideAndOnEscape)
{
    QWidget window;
    auto *sender = new QPushButton(QStringLiteral("Find"), &window);
    auto *outside = new QPushButton(QStringLiteral("Elsewhere"), &window);
    outside->move(0, 60);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, vltest::remainingMs()));

    const auto open = [&] {
        auto *popover = new VLPopover(&window);
        auto *layout = new QVBoxLayout(popover);
        layout->addWidget(new QLineEdit(popover));
        auto *combo = new QComboBox(popover);
        combo->addItems({QStringLiteral("One"), QStringLiteral("Two")});
        layout->addWidget(combo);
        popover->showRelativeTo(sender);
        return QPointer<VLPopover>(popover);
    };

    QPointer<VLPopover> popover = open();
    EXPECT_NE(popover->windowType(), Qt::Popup) << "popup windows are hidden from accessibility";
    // The popover's left edge meets the sender's right edge, compared in screen coordinates.
    EXPECT_EQ(popover->pos().x(), sender->mapToGlobal(QPoint(sender->width(), 0)).x());
    QTest::mouseClick(popover->findChild<QLineEdit *>(), Qt::LeftButton);
    QTest::mouseClick(popover->findChild<QComboBox *>(), Qt::LeftButton);
    // A close that was wrongly set off by these clicks gets its chance to happen before the
    // popover is checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    // The click on the combo box may have left its list open; it is put away so that the next
    // click concerns the popover alone.
    popover->findChild<QComboBox *>()->hidePopup();

    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("popover.isNull()"), [&] { return popover.isNull(); }));

    popover = open();
    QTest::keyClick(popover->findChild<QLineEdit *>(), Qt::Key_Escape);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("popover.isNull()"), [&] { return popover.isNull(); }));
}
