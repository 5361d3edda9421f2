#include "UiTestSupport.h"

#include "ui/editors/controls/VLOutlineView.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"
#include "ui/mainwindow/VLSidebarView.h"

#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>


namespace {

// Drags the divider between the grid and the sidebar by `dx` pixels, as a
// user does with the mouse.
void dragDivider(QSplitter *splitter, int dx)
{
    QSplitterHandle *handle = splitter->handle(1);
    const QPoint from = handle->rect().center();
    const QPoint to = from + QPoint(dx, 0);
    const auto send = [handle](QEvent::Type type, const QPoint &local, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(local), QPointF(handle->mapToGlobal(local)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace

class MainWindowLayoutTest : public uitest::VideoListFixture {
protected:
    // Shown at `size`, or at the first size the screen allows.
    std::unique_ptr<VLMainWindowController> makeWindow(const QSize &size = QSize())
    {
        auto window = std::make_unique<VLMainWindowController>(controller.get());
        if (size.isValid())
            window->resize(size);
        window->show();
        QCoreApplication::processEvents();
        return window;
    }
};

TEST_F(MainWindowLayoutTest, SidebarKeepsTheWidthTheUserGaveItAcrossLaunches)
{
    // A window wide enough for the grid beside a wider sidebar.
    const QSize large(1100, 720);
    int chosen = 0;
    {
        const auto window = makeWindow(large);
        const int first = window->sidebarView()->width();
        EXPECT_EQ(first, VLMainWindowController::FirstSidebarWidth);
        dragDivider(window->splitView(), -90);
        chosen = window->sidebarView()->width();
        EXPECT_EQ(chosen, first + 90) << "the drag widened the sidebar";
    }
    EXPECT_EQ(VLUserDefaults::standardUserDefaults()->integerForKey(QLatin1String(VLMainWindowController::SidebarWidthKey)),
              chosen);

    const auto relaunched = makeWindow(large);
    EXPECT_EQ(relaunched->sidebarView()->width(), chosen);

    // Collapsed and shown again, it comes back as wide.
    relaunched->setSidebarCollapsed(true);
    relaunched->setSidebarCollapsed(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(relaunched->sidebarView()->width(), chosen);
}

// The first window fits the screen it opens on, a small one too (the test
// screen is 800x600): the sidebar, Start and the bar below the grid show.
TEST_F(MainWindowLayoutTest, FirstWindowFitsTheScreen)
{
    const auto window = makeWindow();
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on " << screen.width() << "x"
        << screen.height();
    const QList<QWidget *> parts{window->sidebarView(), window->mainViewController()->startButton(),
                                 window->mainViewController()->addButton()};
    for (const QWidget *part : parts) {
        ASSERT_TRUE(part->isVisible());
        EXPECT_TRUE(screen.contains(QRect(part->mapToGlobal(QPoint(0, 0)), part->size())))
            << part->objectName().toStdString();
    }
}

TEST_F(MainWindowLayoutTest, FirstSidebarFitsTheMetadataAndTracksFormsWithoutSideScrolling)
{
    addVideos(1);
    select({0});
    const auto window = makeWindow();
    // As the window opens, on a large screen, and with the sidebar dragged
    // as narrow as it goes: the form is never cut or scrolled sideways.
    for (const QSize size : {QSize(), QSize(2560, 1440), QSize(1200, 800)}) {
        if (size.isValid()) {
            window->resize(size);
            QCoreApplication::processEvents();
        }
        if (size.width() == 1200) {
            dragDivider(window->splitView(), 2000);
            QCoreApplication::processEvents();
        }
        for (const int index : {1, 3}) {
            index == 1 ? window->showMetaData() : window->showTracks();
            QCoreApplication::processEvents();
            QWidget *editor = window->editor(index);
            ASSERT_TRUE(editor->isVisible());
            auto *outline = editor->findChild<VLOutlineView *>();
            ASSERT_TRUE(outline);
            EXPECT_FALSE(outline->horizontalScrollBar()->isVisible()) << index << " " << size.width();
            EXPECT_LE(outline->widget()->minimumSizeHint().width(), outline->viewport()->width())
                << index << " " << size.width();
        }
    }
}

TEST_F(MainWindowLayoutTest, EveryMenuTitleHasItsOwnMnemonic)
{
    const auto window = makeWindow();
    QSet<QChar> keys;
    const QList<QAction *> menus = window->menuBar()->actions();
    ASSERT_FALSE(menus.isEmpty());
    for (QAction *menu : menus) {
        const QString title = menu->text();
        const qsizetype amp = title.indexOf(u'&');
        ASSERT_GE(amp, 0) << title.toStdString();
        ASSERT_LT(amp + 1, title.size()) << title.toStdString();
        const QChar key = title.at(amp + 1).toLower();
        EXPECT_TRUE(key.isLetter()) << title.toStdString();
        EXPECT_FALSE(keys.contains(key)) << "Alt+" << QString(key).toStdString() << " twice";
        keys.insert(key);
    }
    EXPECT_EQ(QString(menus.first()->text()).remove(u'&'), QStringLiteral("File"));
    EXPECT_EQ(menus.first()->text().at(menus.first()->text().indexOf(u'&') + 1), u'F') << "Alt+F opens File";
}
