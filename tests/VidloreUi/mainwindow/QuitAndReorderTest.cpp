// The quit question on the main window, and reordering the grid by dragging
// its own items (the drop half of the drag, as the view's drag delivers it).
#include "UiTestSupport.h"

#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

#include <optional>

using uitest::VideoListFixture;

namespace {

QStringList buttonTitles(const QMessageBox *box)
{
    // In the order they are laid out.
    QList<QAbstractButton *> buttons = box->buttons();
    std::sort(buttons.begin(), buttons.end(),
              [](QAbstractButton *a, QAbstractButton *b) { return a->x() < b->x(); });
    QStringList titles;
    for (const QAbstractButton *button : buttons)
        titles.append(button->text());
    return titles;
}

QAbstractButton *button(const QMessageBox *box, const QString &title)
{
    for (QAbstractButton *candidate : box->buttons())
        if (candidate->text() == title)
            return candidate;
    return nullptr;
}

} // namespace

class QuitAndReorderTest : public VideoListFixture {
protected:
    std::unique_ptr<VLMainWindowController> makeWindow()
    {
        auto window = std::make_unique<VLMainWindowController>(controller.get());
        window->resize(1400, 800);
        window->show();
        QCoreApplication::processEvents();
        return window;
    }
};

TEST_F(QuitAndReorderTest, QuitQuestionIsAWindowModalBoxThatAnswersLater)
{
    auto window = makeWindow();
    std::optional<bool> answer;
    int answers = 0;
    // Returns before anything is answered: no event loop of its own.
    bool timerRanWhileAsking = false;
    QTimer::singleShot(0, [&] { timerRanWhileAsking = true; });
    window->askToQuit(QStringLiteral("Vidlore is processing videos."), QStringLiteral("All unfinished operations will stop."),
                      [&](bool quit) {
                          answer = quit;
                          ++answers;
                      });
    EXPECT_FALSE(timerRanWhileAsking);
    EXPECT_FALSE(answer.has_value());
    QMessageBox *box = window->quitConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // The main loop goes on while it shows.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("timerRanWhileAsking"), [&] { return timerRanWhileAsking; }));
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->parentWidget(), window.get());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Vidlore is processing videos."));
    EXPECT_EQ(box->informativeText(), QStringLiteral("All unfinished operations will stop."));
    EXPECT_EQ(buttonTitles(box).size(), 2);
    EXPECT_TRUE(buttonTitles(box).contains(QStringLiteral("Don't Quit")));
    EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()), button(box, QStringLiteral("Don't Quit")));

    // Asked again while it shows: the same box, one answer in the end.
    window->askToQuit(QStringLiteral("again"), QString(), [&](bool) { ++answers; });
    EXPECT_EQ(window->quitConfirmation(), box);
    button(box, QStringLiteral("Don't Quit"))->click();
    EXPECT_EQ(answer, std::optional<bool>(false));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(window->quitConfirmation(), nullptr);

    // Escape means "Don't Quit"; "Quit" answers true.
    window->askToQuit(QStringLiteral("Vidlore has unsaved videos."), QString(), [&](bool quit) { answer = quit; });
    ASSERT_NE(window->quitConfirmation(), nullptr);
    window->quitConfirmation()->reject();
    EXPECT_EQ(answer, std::optional<bool>(false));
    window->askToQuit(QStringLiteral("Vidlore has unsaved videos."), QString(), [&](bool quit) { answer = quit; });
    button(window->quitConfirmation(), QStringLiteral("Quit"))->click();
    EXPECT_EQ(answer, std::optional<bool>(true));

    // The list could not be saved: "Cancel" (the default) and "Quit Anyway".
    answer.reset();
    window->askToQuit(QStringLiteral("The list of videos could not be saved."), QStringLiteral("No space left on device"),
                      [&](bool quit) { answer = quit; }, QStringLiteral("Quit Anyway"), QStringLiteral("Cancel"));
    box = window->quitConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(buttonTitles(box).size(), 2);
    EXPECT_TRUE(buttonTitles(box).contains(QStringLiteral("Quit Anyway")));
    EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()), button(box, QStringLiteral("Cancel")));
    box->reject();
    EXPECT_EQ(answer, std::optional<bool>(false));
    window->askToQuit(QStringLiteral("The list of videos could not be saved."), QString(), [&](bool quit) { answer = quit; },
                      QStringLiteral("Quit Anyway"), QStringLiteral("Cancel"));
    button(window->quitConfirmation(), QStringLiteral("Quit Anyway"))->click();
    EXPECT_EQ(answer, std::optional<bool>(true));
}

TEST_F(QuitAndReorderTest, DroppingTheGridsOwnItemsReordersWithoutOpeningThemAgain)
{
    addVideos(4);
    auto window = makeWindow();
    VLImageBrowserViewController *grid = window->mainViewController()->imageBrowserViewController();
    QWidget *viewport = grid->collectionView()->viewport();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("grid->collectionView()->visualRect(controller->model()->index(3)).isValid()"), [&] { return grid->collectionView()->visualRect(controller->model()->index(3)).isValid(); }));

    // What the view's drag carries for the selected rows 0 and 1: the rows
    // and the files, so that other programs get files.
    QMimeData data;
    data.setUrls({videos.at(0)->fileURL(), videos.at(1)->fileURL()});
    data.setData(QString::fromLatin1(VLImageBrowserViewController::RowsMimeType), "0,1");
    const QRect target = grid->collectionView()->visualRect(controller->model()->index(3));
    const QPoint beforeLast(target.left() + 2, target.top() + target.height() / 3);

    const auto dragTo = [&](const QPoint &point, Qt::DropAction *proposed) {
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        *proposed = move.dropAction();
        QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        return drop.isAccepted();
    };

    // During the grid's own drag: a move, the two videos go before the last.
    grid->setDraggedRows({0, 1});
    Qt::DropAction proposed = Qt::IgnoreAction;
    EXPECT_TRUE(dragTo(beforeLast, &proposed));
    grid->setDraggedRows({});
    EXPECT_EQ(proposed, Qt::MoveAction);
    EXPECT_EQ(orderOfFiles(), (QList<QString>{"video2", "video0", "video1", "video3"}));
    // No copies of the dragged files were opened.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->model()->rowCount(), 4);

    // The same rows dropped before themselves change nothing.
    grid->setDraggedRows({1, 2});
    const QRect own = grid->collectionView()->visualRect(controller->model()->index(1));
    EXPECT_TRUE(dragTo(QPoint(own.left() + 2, own.top() + own.height() / 3), &proposed));
    grid->setDraggedRows({});
    EXPECT_EQ(orderOfFiles(), (QList<QString>{"video2", "video0", "video1", "video3"}));
}
