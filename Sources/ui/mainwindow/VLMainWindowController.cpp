/*
 * Puts the main window together and keeps its sidebar, toolbar and keyboard focus in step. The
 * constructor makes the editors first, then the actions, then the menus and the toolbar that
 * present them, and near its end brings back the stored editor, collapsed state and geometry. A
 * command's menu item, shortcut and toolbar button share one QAction, looked up by its Command.
 * The choice of an editor ends in switchSidebarController, which counts the selected rows and
 * shows that editor or the placeholder. showEditor sets the choice both as an index and as a
 * widget, while m_sidebarWidth remembers the width for a sidebar that is collapsed.
 */
#include "ui/mainwindow/VLMainWindowController.h"

#include "ui/about/VLAboutWindowController.h"

#include "base/platform/VLUserDefaults.h"
#include "core/application/VLApplication.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"
#include "ui/editors/chapters/VLChaptersViewController.h"
#include "ui/editors/controls/VLWheelGuard.h"
#include "ui/editors/details/VLDetailsViewController.h"
#include "ui/editors/metadata/VLMetaDataViewController.h"
#include "ui/editors/tracks/VLTracksViewController.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLKeyViewLoop.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLNoSelectionViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/mainwindow/VLSidebarView.h"
#include "ui/menus/VLAccessibleApplication.h"
#include "ui/resources/VLImages.h"
#include "ui/welcome/VLWelcomeWindowController.h"

#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMetaData.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QMenuBar>
#include <QScreen>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#ifndef VIDLORE_BUILD_NUMBER
// Used when the build defines no number of its own. It has to be a string of digits, because
// buildNumber() parses it.
#define VIDLORE_BUILD_NUMBER "1"
#endif

namespace {

using VLCommandValidation::Command;

// The position is the editor index. These strings are also what the defaults store, so after a
// change to one of them a choice stored under the old name no longer matches and the window starts
// with editor 0.
constexpr std::array<const char *, 4> EditorClassNames = {
    "VLDetailsViewController", "VLMetaDataViewController", "VLChaptersViewController", "VLTracksViewController"};
// The one editor that gives way to the placeholder when two or more videos are selected.
constexpr int ChaptersIndex = 2;

VLUserDefaults *defaults()
{
    return VLUserDefaults::standardUserDefaults();
}

// An editor's page until the editors are there: empty, named by its class.
QWidget *makeEditorPage(int index)
{
    static const std::array<const char *, 4> names = {"Details", "Metadata", "Chapters", "Tracks"};
    auto *page = new QWidget;
    page->setObjectName(QString::fromLatin1(EditorClassNames.at(size_t(index))));
    page->setAccessibleName(QCoreApplication::translate("VLMainWindow", names.at(size_t(index))));
    return page;
}

} // namespace

// The order matters. The hub comes before the editors that take it, and buildActions before the
// menus and the toolbar, which fetch their actions from m_actions. buildToolBar makes the switch
// buttons that checkSwitchButton needs when the stored editor is brought back.
VLMainWindowController::VLMainWindowController(VLVideoController *videoController, QWidget *parent)
    : QMainWindow(parent), m_videoController(videoController)
{
    setObjectName(QStringLiteral("VLMainWindow"));
    setWindowTitle(VLApplication::applicationName());
    setAccessibleName(VLApplication::applicationName());
    // The first size fits the screen the window opens on, with room for a
    // frame and for the desktop's panels, also on a small screen.
    QSize firstSize(1100, 720);
    // Each side is bounded on its own. An available area of 1280 x 800 allows 1088 x 680, so both
    // sides shrink; 1920 x 1080 allows 1632 x 918, and 1100 x 720 stays.
    if (const QScreen *screen = this->screen())
        firstSize = firstSize.boundedTo(screen->availableGeometry().size() * 0.85);
    resize(firstSize);
    VLWheelGuard::installOnApplication();
    VLAccessibleApplication::install();

    m_hub = new VLSelectionHub(videoController, this);
    m_mainViewController = new VLMainViewController(this, videoController);
    for (int index = 0; index < 4; ++index)
        m_editors.at(size_t(index)) = makeEditorPage(index);
    // The page has no parent yet, so nothing else would delete it. The slot must get its new
    // editor before m_editors is read again below.
    delete m_editors.at(0);
    m_editors.at(0) = new VLDetailsViewController(m_hub);
    delete m_editors.at(1);
    auto *metadataEditor = new VLMetaDataViewController(m_hub);
    m_editors.at(1) = metadataEditor;
    delete m_editors.at(ChaptersIndex);
    m_editors.at(ChaptersIndex) = new VLChaptersViewController(m_hub);
    delete m_editors.at(3);
    m_editors.at(3) = new VLTracksViewController(m_hub);
    // qOverload<> picks the search() without arguments, the one that fits a signal that carries
    // none.
    connect(this, &VLMainWindowController::findRequested, metadataEditor,
            qOverload<>(&VLMetaDataViewController::search));
    m_noSelectionViewController = new VLNoSelectionViewController(videoController);

    m_splitView = new QSplitter(Qt::Horizontal, this);
    m_splitView->setObjectName(QStringLiteral("splitView"));
    m_splitView->setChildrenCollapsible(false);
    m_sidebarView = new VLSidebarView;
    for (QWidget *editor : m_editors)
        m_sidebarView->stack()->addWidget(editor);
    m_sidebarView->stack()->addWidget(m_noSelectionViewController);
    m_splitView->addWidget(m_mainViewController);
    m_splitView->addWidget(m_sidebarView);
    // When the window changes its width the grid pane takes the difference and the sidebar keeps
    // its own. The factors are set after both widgets are in, since QSplitter ignores an index
    // that has no widget.
    m_splitView->setStretchFactor(0, 1);
    m_splitView->setStretchFactor(1, 0);
    // Zero or a negative number leaves FirstSidebarWidth in place. The limit is applied while the
    // value still has 64 bits: 5000000000 becomes QWIDGETSIZE_MAX, where a plain cast to int would
    // not hold it.
    const qint64 storedWidth = defaults()->integerForKey(QString::fromLatin1(SidebarWidthKey));
    if (storedWidth > 0)
        m_sidebarWidth = int(std::min<qint64>(storedWidth, QWIDGETSIZE_MAX));
    // A window 1100 wide with the first sidebar width is split into 700 and 400.
    m_splitView->setSizes({width() - m_sidebarWidth, m_sidebarWidth});
    // QSplitter emits this for a moved handle and not for setSizes(), so the sizes set by code
    // here do not count as a choice of the user.
    connect(m_splitView, &QSplitter::splitterMoved, this, &VLMainWindowController::saveSidebarWidth);
    setCentralWidget(m_splitView);

    buildActions();
    buildMenus();
    buildToolBar();
    buildKeyboardNavigation();

    VLImageBrowserView *grid = m_mainViewController->imageBrowserViewController()->collectionView();
    grid->setContextMenuProvider([this](const std::shared_ptr<VLVideo> &video) { return contextMenuForVideo(video); });
    // Delete removes videos only from the grid: in an editor the key belongs
    // to the focused control (artwork, chapters) or does nothing.
    action(Command::Remove)->setShortcutContext(Qt::WidgetShortcut);
    // With that context the key works while a widget that holds the action has the focus, so the
    // grid has to hold it itself; the window's own copy from makeAction would not be enough.
    grid->addAction(action(Command::Remove));

    // The chosen editor stays the same here. It is passed in again so that the number of selected
    // rows decides anew between the editor and the placeholder.
    connect(m_hub, &VLSelectionHub::selectionChanged, this,
            [this] { switchSidebarController(m_currentSidebarController); });
    connect(m_hub, &VLSelectionHub::changed, this, &VLMainWindowController::updateActions);
    connect(m_mainViewController, &VLMainViewController::sheetChanged, this, &VLMainWindowController::updateActions);
    // The menu command also toggles the queue, so the check mark follows the controller and not
    // the clicks on the toolbar item.
    connect(videoController, &VLVideoController::queueVisibleChanged, this, [this] {
        const QSignalBlocker blocker(m_queueToolbarItem);
        m_queueToolbarItem->setChecked(m_videoController->queueVisible() != 0);
    });

    // The chosen editor and the sidebar as they were.
    const QString stored = defaults()->stringForKey(QString::fromLatin1(SidebarControllerKey));
    // An empty or unknown name leaves index 0. A stored "VLChaptersViewController" gives 2.
    m_currentSidebarIndex = 0;
    for (int index = 1; index < 4; ++index) {
        if (stored == QLatin1String(EditorClassNames.at(size_t(index))))
            m_currentSidebarIndex = index;
    }
    // Set directly, so that the call to switchSidebarController below finds no change and does not
    // write the choice back to the defaults.
    m_currentSidebarController = m_editors.at(size_t(m_currentSidebarIndex));
    // Checking the button emits idToggled. m_currentSidebarIndex already has this index by now, so
    // the handler in buildToolBar does not take it for a switch by the user.
    checkSwitchButton(m_currentSidebarIndex);
    setSidebarCollapsed(defaults()->boolForKey(QString::fromLatin1(SidebarCollapsedKey)));
    switchSidebarController(m_currentSidebarController);
    restoreGeometrySetting();
    updateActions();

    // Covers an end of the program that does not come through closeEvent, which saves the geometry
    // too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &VLMainWindowController::saveGeometrySetting);
    connect(VLApplication::sharedApplication(), &VLApplication::mainWindowRequested, this, [this] {
        if (isMinimized())
            showNormal();
        show();
        raise();
        activateWindow();
    });
    // A zero timer fires from the event loop, so this runs after the constructor has returned and
    // not in the middle of it.
    QTimer::singleShot(0, this, &VLMainWindowController::showWelcomeWindowAfterUpdate);
}

VLMainWindowController::~VLMainWindowController()
{
    // A collapsed sidebar is out of the window's tree.
    if (!m_sidebarView->parent())
        delete m_sidebarView;
    // The welcome window is made without a parent, so the window's tree does not delete it. The
    // QPointer is null if it was not opened or is already gone, and deleting null does nothing.
    delete m_welcomeWindowController;
}

void VLMainWindowController::registerDefaults()
{
    VLImageBrowserViewController::registerDefaults();
}

qint64 VLMainWindowController::buildNumber()
{
    // Text that is not a number gives 0.
    return QByteArray(VIDLORE_BUILD_NUMBER).toLongLong();
}

QString VLMainWindowController::editorClassName(int index)
{
    return index >= 0 && index < 4 ? QString::fromLatin1(EditorClassNames.at(size_t(index))) : QString();
}

// Takes over `editor` and deletes the page that was there, so the two must be different widgets.
// The new editor goes into the stack at the old one's position. If the old one was the current
// choice, the pointer is moved by hand, so the switch below sees no change and stores nothing. The
// old page is deleted last, when neither the array nor the current choice points to it. A bad
// index or a null editor changes nothing.
void VLMainWindowController::setEditor(int index, QWidget *editor)
{
    if (index < 0 || index >= 4 || !editor)
        return;
    QWidget *old = m_editors.at(size_t(index));
    const bool wasCurrent = m_currentSidebarController == old;
    m_sidebarView->stack()->insertWidget(m_sidebarView->stack()->indexOf(old), editor);
    m_editors.at(size_t(index)) = editor;
    if (wasCurrent)
        m_currentSidebarController = editor;
    switchSidebarController(m_currentSidebarController);
    delete old;
}

QWidget *VLMainWindowController::shownSidebarController() const
{
    return m_sidebarView->shownPage();
}

// MARK: building

QAction *VLMainWindowController::makeAction(Command command, const QString &title, const QKeySequence &shortcut)
{
    auto *action = new QAction(title, this);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    // One slot for each command: a second action for the same command would replace the first in
    // the table. A command without an action stays null here.
    m_actions.at(size_t(command)) = action;
    // The window holds the action too, so its shortcut does not depend on a menu or the toolbar
    // carrying it.
    addAction(action);
    return action;
}

// Fills m_actions and connects the actions to the window's slots. `wire` takes slots without
// arguments and lets the checked flag of triggered() drop, so an action that has to pass a value
// is connected on its own.
void VLMainWindowController::buildActions()
{
    const auto wire = [this](QAction *action, void (VLMainWindowController::*slot)()) {
        connect(action, &QAction::triggered, this, slot);
    };
    wire(makeAction(Command::Add, tr("Add Videos..."), QKeySequence::Open), &VLMainWindowController::add);
    wire(makeAction(Command::Start, tr("Start"), QKeySequence(Qt::CTRL | Qt::Key_Return)), &VLMainWindowController::start);
    wire(makeAction(Command::Pause, tr("Pause")), &VLMainWindowController::pause);
    wire(makeAction(Command::Stop, tr("Stop")), &VLMainWindowController::stop);
    wire(makeAction(Command::RefreshMetadata, tr("Refresh Metadata")), &VLMainWindowController::refreshMetadata);
    wire(makeAction(Command::StopLoadingMetadata, tr("Stop Loading Metadata")),
         &VLMainWindowController::stopLoadingMetadata);
    wire(makeAction(Command::ShowFile, tr("Show in File Manager")), &VLMainWindowController::showFile);
    wire(makeAction(Command::ShowTrack, tr("Show in Library")), &VLMainWindowController::showTrack);
    wire(makeAction(Command::PreviousVideo, tr("Previous Video"), QKeySequence(Qt::CTRL | Qt::Key_Left)),
         &VLMainWindowController::previousVideo);
    wire(makeAction(Command::NextVideo, tr("Next Video"), QKeySequence(Qt::CTRL | Qt::Key_Right)),
         &VLMainWindowController::nextVideo);
    wire(makeAction(Command::SelectAllVideos, tr("Select All Videos"), QKeySequence::SelectAll),
         &VLMainWindowController::selectAllVideos);
    // Runs the same slot as the command above but gets no shortcut. If two enabled actions in one
    // window had the same key, Qt would report it as ambiguous and trigger neither.
    wire(makeAction(Command::SelectAll, tr("Select All")), &VLMainWindowController::selectAllVideos);
    wire(makeAction(Command::Remove, tr("Remove"), QKeySequence::Delete), &VLMainWindowController::remove);
    wire(makeAction(Command::ToggleQueue, tr("Toggle Queue"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Q)),
         &VLMainWindowController::toggleQueue);
    wire(makeAction(Command::ToggleSidebar, tr("Toggle Sidebar"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
         &VLMainWindowController::toggleSidebar);
    QAction *switchAction = makeAction(Command::SwitchSidebar, tr("Sidebar"));
    // m_switchButtons is still null when this is connected, as buildToolBar runs later. The lambda
    // reads it when the action is triggered, and the checked button's id is the editor index.
    connect(switchAction, &QAction::triggered, this, [this] { switchSidebar(m_switchButtons->checkedId()); });
    wire(makeAction(Command::ShowDetails, tr("Show Details"), QKeySequence(Qt::CTRL | Qt::Key_1)),
         &VLMainWindowController::showDetails);
    wire(makeAction(Command::ShowMetaData, tr("Show Metadata"), QKeySequence(Qt::CTRL | Qt::Key_2)),
         &VLMainWindowController::showMetaData);
    wire(makeAction(Command::ShowChapters, tr("Show Chapters"), QKeySequence(Qt::CTRL | Qt::Key_3)),
         &VLMainWindowController::showChapters);
    wire(makeAction(Command::ShowTracks, tr("Show Tracks"), QKeySequence(Qt::CTRL | Qt::Key_4)),
         &VLMainWindowController::showTracks);
    QAction *zoomInAction = makeAction(Command::ZoomIn, tr("Zoom In"));
    // The standard key is usually Ctrl and plus, which needs Shift on many keyboards. Ctrl and
    // equals takes the same key without Shift on a US layout.
    zoomInAction->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    wire(zoomInAction, &VLMainWindowController::zoomIn);
    wire(makeAction(Command::ZoomOut, tr("Zoom Out"), QKeySequence::ZoomOut), &VLMainWindowController::zoomOut);
    wire(makeAction(Command::PerformFindPanelAction, tr("Find..."), QKeySequence::Find),
         &VLMainWindowController::performFindPanelAction);

    // This action and the next three have no Command, so action() does not find them. They are not
    // added to the window either: their shortcuts work through the File menu. The roles let macOS
    // move an item to the application menu.
    m_preferencesAction = new QAction(tr("Preferences..."), this);
    m_preferencesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_preferencesAction->setMenuRole(QAction::PreferencesRole);
    connect(m_preferencesAction, &QAction::triggered, this, &VLMainWindowController::showPreferencesRequested);
    m_welcomeAction = new QAction(tr("Welcome to %1").arg(VLApplication::applicationName()), this);
    connect(m_welcomeAction, &QAction::triggered, this, &VLMainWindowController::showWelcomeWindow);
    m_aboutAction = new QAction(tr("About %1").arg(VLApplication::applicationName()), this);
    m_aboutAction->setMenuRole(QAction::AboutRole);
    connect(m_aboutAction, &QAction::triggered, this, [] { VLAboutWindowController::sharedController()->showWindow(); });
    m_quitAction = new QAction(tr("Quit"), this);
    m_quitAction->setShortcut(QKeySequence::Quit);
    m_quitAction->setMenuRole(QAction::QuitRole);
    connect(m_quitAction, &QAction::triggered, this, [] { VLApplication::sharedApplication()->requestQuit(false); });
}

void VLMainWindowController::buildMenus()
{
    QMenuBar *bar = menuBar();
    const auto menu = [this, bar](const QString &title) {
        QMenu *m = bar->addMenu(title);
        // The validation runs again just before a menu opens, so its items are enabled by the
        // state of that moment.
        connect(m, &QMenu::aboutToShow, this, &VLMainWindowController::updateActions);
        return m;
    };
    QMenu *file = menu(tr("&File"));
    file->addAction(action(Command::Add));
    file->addAction(m_preferencesAction);
    file->addAction(m_welcomeAction);
    file->addAction(m_aboutAction);
    file->addSeparator();
    file->addAction(m_quitAction);

    QMenu *edit = menu(tr("&Edit"));
    edit->addAction(action(Command::PerformFindPanelAction));
    edit->addAction(action(Command::SelectAllVideos));

    QMenu *view = menu(tr("&View"));
    for (Command command : {Command::ShowDetails, Command::ShowMetaData, Command::ShowChapters, Command::ShowTracks})
        view->addAction(action(command));
    view->addSeparator();
    view->addAction(action(Command::ToggleSidebar));
    view->addAction(action(Command::ToggleQueue));
    view->addSeparator();
    view->addAction(action(Command::ZoomIn));
    view->addAction(action(Command::ZoomOut));

    QMenu *video = menu(tr("V&ideo"));
    video->addAction(action(Command::Start));
    video->addAction(action(Command::Pause));
    video->addAction(action(Command::Stop));
    video->addSeparator();
    video->addAction(action(Command::RefreshMetadata));
    video->addAction(action(Command::StopLoadingMetadata));
    video->addSeparator();
    video->addAction(action(Command::ShowFile));
    video->addAction(action(Command::ShowTrack));
    video->addSeparator();
    video->addAction(action(Command::PreviousVideo));
    video->addAction(action(Command::NextVideo));
    video->addSeparator();
    video->addAction(action(Command::Remove));

    QMenu *help = menu(tr("&Help"));
    VLApplication *application = VLApplication::sharedApplication();
    const QString name = VLApplication::applicationName();
    // The items of this menu go straight to the application object and have no entry in m_actions.
    help->addAction(tr("%1 Help").arg(name), application, &VLApplication::openHelp);
    help->addAction(tr("%1 Website").arg(name), application, &VLApplication::openWebsite);
    help->addSeparator();
    help->addAction(QStringLiteral("TheMovieDB"), application, &VLApplication::openTMDB);
    help->addAction(QStringLiteral("TheTVDB"), application, &VLApplication::openTVDB);
    help->addAction(QStringLiteral("SquaredTVArt"), application, &VLApplication::openSquaredTVArt);
    help->addSeparator();
    help->addAction(tr("Send Feedback..."), application, &VLApplication::sendFeedback);
}

void VLMainWindowController::buildToolBar()
{
    m_toolBar = addToolBar(tr("Toolbar"));
    m_toolBar->setObjectName(QStringLiteral("VLMainWindowToolbar"));
    m_toolBar->setAccessibleName(tr("Toolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    using VLImages::Glyph;
    action(Command::Add)->setIcon(VLImages::themedIcon({QStringLiteral("list-add")}, Glyph::Add));
    action(Command::ShowFile)->setIcon(VLImages::themedIcon({QStringLiteral("folder-open")}, Glyph::Open));
    action(Command::RefreshMetadata)->setIcon(VLImages::themedIcon({QStringLiteral("view-refresh")}, Glyph::Refresh));
    // The order of the items is relied on elsewhere: three commands and the queue item take
    // positions 0 to 3, and setSidebarCollapsed puts the editor switch back at position 4.
    m_toolBar->addAction(action(Command::Add));
    m_toolBar->addAction(action(Command::ShowFile));
    m_toolBar->addAction(action(Command::RefreshMetadata));

    // The queue toggle: on while the queue is shown.
    m_queueToolbarItem = new QAction(tr("Queue"), this);
    m_queueToolbarItem->setObjectName(QStringLiteral("VLQueueToolbarItem"));
    m_queueToolbarItem->setIcon(
        VLImages::themedIcon({QStringLiteral("view-list-symbolic"), QStringLiteral("view-list")}, Glyph::Queue));
    m_queueToolbarItem->setCheckable(true);
    m_queueToolbarItem->setChecked(m_videoController->queueVisible() != 0);
    // Connected to triggered, which a click emits and setChecked() does not. With toggled, a
    // change that comes from the controller would toggle the queue a second time.
    connect(m_queueToolbarItem, &QAction::triggered, this, &VLMainWindowController::toggleQueue);
    m_toolBar->addAction(m_queueToolbarItem);

    // The editor switch: four buttons, one checked.
    auto *segments = new QWidget;
    segments->setObjectName(QStringLiteral("SwitchSidebarControl"));
    segments->setAccessibleName(tr("Sidebar"));
    auto *layout = new QHBoxLayout(segments);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_switchButtons = new QButtonGroup(segments);
    m_switchButtons->setExclusive(true);
    const std::array<QString, 4> titles = {tr("Details"), tr("Metadata"), tr("Chapters"), tr("Tracks")};
    for (int index = 0; index < 4; ++index) {
        auto *button = new QToolButton(segments);
        button->setText(titles.at(size_t(index)));
        button->setAccessibleName(titles.at(size_t(index)));
        button->setCheckable(true);
        button->setAutoRaise(false);
        // The id is the editor index, so the numbers from the group's signals and from checkedId()
        // can be used for m_editors as they are.
        m_switchButtons->addButton(button, index);
        layout->addWidget(button);
    }
    connect(m_switchButtons, &QButtonGroup::idClicked, this, &VLMainWindowController::switchSidebar);
    // A screen reader switches the checkable buttons by toggling them.
    connect(m_switchButtons, &QButtonGroup::idToggled, this, [this](int index, bool on) {
        // In an exclusive group a switch from 0 to 2 toggles two buttons, and `on` leaves out the
        // one that lost its check. The index test leaves out a check made by showEditor, which
        // sets m_currentSidebarIndex before the button.
        if (on && index != m_currentSidebarIndex)
            switchSidebar(index);
    });
    // The window is the parent, so the action outlives its removal from the toolbar when the
    // sidebar collapses, and the same action is put back later.
    m_switchSidebarItem = new QWidgetAction(this);
    m_switchSidebarItem->setObjectName(QString::fromLatin1(SwitchSidebarItemIdentifier));
    m_switchSidebarItem->setText(tr("Sidebar"));
    // The action owns the widget from here on. On removal from the toolbar the widget is released
    // and not deleted, so the buttons keep their state.
    m_switchSidebarItem->setDefaultWidget(segments);
    m_toolBar->addAction(m_switchSidebarItem);

    action(Command::ToggleSidebar)->setIcon(VLImages::themedIcon(
        {QStringLiteral("view-right-pane-symbolic"), QStringLiteral("view-split-left-right")}, Glyph::Sidebar));
    m_toolBar->addAction(action(Command::ToggleSidebar));

    // A tool bar's buttons do not take the focus by default; here Tab
    // reaches them like every other control.
    for (QAction *item : m_toolBar->actions()) {
        // The editor switch is a plain QWidget and falls through the cast. Its four buttons get
        // their focus policy from checkSwitchButton.
        if (auto *button = qobject_cast<QToolButton *>(m_toolBar->widgetForAction(item)))
            button->setFocusPolicy(Qt::TabFocus);
    }
}

void VLMainWindowController::buildKeyboardNavigation()
{
    // Ctrl+Tab moves on also out of a control that takes Tab itself (a
    // table); F6 goes from area to area. Window-wide, like the menus' keys.
    const auto addNavigation = [this](const QList<QKeySequence> &keys, const std::function<void()> &move) {
        auto *navigation = new QAction(this);
        navigation->setShortcuts(keys);
        navigation->setShortcutContext(Qt::WindowShortcut);
        connect(navigation, &QAction::triggered, this, move);
        addAction(navigation);
    };
    addNavigation({QKeySequence(Qt::CTRL | Qt::Key_Tab)}, [this] { moveKeyFocus(true); });
    // Tab pressed with Shift can arrive as Backtab, depending on the platform, so both forms are
    // listed.
    addNavigation({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)},
                  [this] { moveKeyFocus(false); });
    addNavigation({QKeySequence(Qt::Key_F6)}, [this] { moveKeyFocusToArea(true); });
    addNavigation({QKeySequence(Qt::SHIFT | Qt::Key_F6)}, [this] { moveKeyFocusToArea(false); });
}

QList<QList<QWidget *>> VLMainWindowController::keyViewAreas() const
{
    // The order is the walking order. A collapsed sidebar gives an empty list and not a missing
    // one, so the areas keep their positions: 0 toolbar, 1 grid pane, 2 sidebar.
    return {VLKeyViewLoop::toolBarKeyViews(m_toolBar), VLKeyViewLoop::keyViews(m_mainViewController),
            sidebarCollapsed() ? QList<QWidget *>() : VLKeyViewLoop::keyViews(m_sidebarView)};
}

bool VLMainWindowController::moveKeyFocus(bool next)
{
    QList<QWidget *> views;
    for (const QList<QWidget *> &area : keyViewAreas())
        views += area;
    if (views.isEmpty())
        return false;
    const int count = int(views.size());
    const int current = VLKeyViewLoop::indexOf(views, QApplication::focusWidget());
    // If no listed control has the focus, the walk starts at the first control, or at the last
    // when going back. Otherwise it wraps: with 5 controls, going on from 4 gives 5 % 5 = 0. Going
    // back from 0 gives -1, which % leaves negative in C++, so count is added and the result is 4.
    const int target = current < 0 ? (next ? 0 : count - 1) : ((current + (next ? 1 : -1)) % count + count) % count;
    views.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void VLMainWindowController::moveKeyFocusToArea(bool next)
{
    const QList<QList<QWidget *>> areas = keyViewAreas();
    const int count = int(areas.size());
    // The start when no area has the focus lies just outside the range, so the first step lands on
    // area 0 going on, or on the last area going back.
    int current = next ? -1 : count;
    for (int index = 0; index < count; ++index) {
        if (VLKeyViewLoop::indexOf(areas.at(index), QApplication::focusWidget()) >= 0)
            current = index;
    }
    // Empty areas are stepped over. With the sidebar collapsed and the focus in the grid pane (1),
    // step 1 reaches the empty area 2 and step 2 gives 3 % 3 = 0, the toolbar. The last step
    // returns to the area it began in, so its first control takes the focus when no other area has
    // one.
    for (int step = 1; step <= count; ++step) {
        const int index = ((current + (next ? step : -step)) % count + count) % count;
        if (!areas.at(index).isEmpty()) {
            areas.at(index).first()->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
}

// Qt comes here for a Tab or Shift+Tab that the focused control does not use itself. The base
// class gets its turn when the areas hold no control at all.
bool VLMainWindowController::focusNextPrevChild(bool next)
{
    // Qt's own chain would follow the order the controls were made in, and
    // the editors' rows are made as their groups open.
    return moveKeyFocus(next) || QMainWindow::focusNextPrevChild(next);
}

// MARK: sidebar

bool VLMainWindowController::sidebarCollapsed() const
{
    // There is no separate flag: the parent of the sidebar is the state. Moving the sidebar to
    // another parent therefore counts as collapsing it.
    return m_sidebarView->parentWidget() != m_splitView;
}

// Safe to call with the state the sidebar already has: neither branch runs then, and just the
// stored flag is written again.
void VLMainWindowController::setSidebarCollapsed(bool collapsed)
{
    const bool collapsedNow = sidebarCollapsed();
    const auto isSwitchItem = [](QAction *item) {
        return item->objectName() == QLatin1String(SwitchSidebarItemIdentifier);
    };
    if (collapsed && !collapsedNow) {
        // Has to come before hide(), because the width is measured on a visible sidebar and the
        // old value would be kept otherwise.
        saveSidebarWidth();
        m_sidebarView->hide();
        // Takes the sidebar out of the splitter and leaves it without an owner. Until it is added
        // again, the destructor of this window is what deletes it.
        m_sidebarView->setParent(nullptr);
        const QList<QAction *> items = m_toolBar->actions();
        const auto found = std::find_if(items.cbegin(), items.cend(), isSwitchItem);
        if (found != items.cend())
            m_toolBar->removeAction(*found);
    } else if (!collapsed && collapsedNow) {
        m_splitView->addWidget(m_sidebarView);
        m_sidebarView->show();
        const int total = m_splitView->width();
        const int handle = m_splitView->handleWidth();
        // The handle takes its share of the width: a splitter of 1100 with a handle of 5 and a
        // sidebar of 400 leaves 695 for the grid pane. The lower bound of 0 is for a window
        // narrower than its sidebar.
        m_splitView->setSizes({std::max(0, total - m_sidebarWidth - handle), m_sidebarWidth});
        const QList<QAction *> items = m_toolBar->actions();
        if (std::none_of(items.cbegin(), items.cend(), isSwitchItem)) {
            // With the switch gone, position 4 holds the sidebar toggle, so inserting before it
            // restores the old order. With four items or fewer there is nothing to insert before,
            // and null appends at the end.
            QAction *before = items.size() > 4 ? items.at(4) : nullptr;
            m_toolBar->insertAction(before, m_switchSidebarItem);
        }
    }
    m_splitView->refresh();
    defaults()->setObject(collapsed, QString::fromLatin1(SidebarCollapsedKey));
}

// Makes `controller` the current choice and decides which page is seen. It does not touch
// m_currentSidebarIndex or the switch buttons; showEditor sets those first. Null is ignored.
void VLMainWindowController::switchSidebarController(QWidget *controller)
{
    if (!controller)
        return;
    if (controller != m_currentSidebarController) {
        m_currentSidebarController = controller;
        const auto found = std::find(m_editors.cbegin(), m_editors.cend(), controller);
        // A widget that is not one of the four editors becomes current but is not stored, since it
        // has no class name in the table.
        if (found != m_editors.cend())
            defaults()->setObject(editorClassName(int(found - m_editors.cbegin())),
                                  QString::fromLatin1(SidebarControllerKey));
    }
    const int selected = int(m_videoController->selectionModel()->selectedRows().size());
    QWidget *shown = controller;
    // With three videos selected the details editor is shown, but the chapters editor is replaced
    // by the placeholder. Only the page changes: the current choice stays, so the editor comes
    // back when one video is selected again.
    if (selected == 0 || (selected >= 2 && controller == m_editors.at(ChaptersIndex)))
        shown = m_noSelectionViewController;
    m_sidebarView->showPage(shown);
}

// Opens the sidebar if it is collapsed and makes one editor the choice. The index is set before
// the button is checked, because the idToggled handler compares the two. `index` must be 0 to 3,
// as at() throws for other values.
void VLMainWindowController::showEditor(int index)
{
    setSidebarCollapsed(false);
    m_currentSidebarIndex = index;
    checkSwitchButton(index);
    switchSidebarController(m_editors.at(size_t(index)));
}

void VLMainWindowController::checkSwitchButton(int index)
{
    // The exclusive group unchecks the other buttons at this point, so the focus policies below
    // have to be set after it. An unknown index has no button and leaves the check where it was.
    if (QAbstractButton *button = m_switchButtons->button(index))
        button->setChecked(true);
    // Like a group of radio buttons, the switch is one Tab stop, at its
    // chosen button; the arrow keys move within it. Qt moves the stop only
    // when a button takes the focus, so a switch by menu or key moves it here.
    for (QAbstractButton *button : m_switchButtons->buttons())
        button->setFocusPolicy(button->isChecked() ? Qt::TabFocus : Qt::NoFocus);
}

// MARK: welcome window

void VLMainWindowController::showWelcomeWindowAfterUpdate()
{
    const qint64 shown = defaults()->integerForKey(QString::fromLatin1(WelcomeWindowShownKey));
    const qint64 current = buildNumber();
    // With 41 stored, build 42 shows the window once and stores 42. The next start of build 42
    // stops here, and so does an older build 40, which leaves the 42 in place.
    if (shown >= current)
        return;
    defaults()->setObject(current, QString::fromLatin1(WelcomeWindowShownKey));
    showWelcomeWindow();
}

VLWelcomeWindowController *VLMainWindowController::welcomeWindowController() const
{
    // The member is a pointer to QWidget, but showWelcomeWindow is what fills it, with this class,
    // so the cast holds. The result is null while there is no welcome window.
    return static_cast<VLWelcomeWindowController *>(m_welcomeWindowController.data());
}

void VLMainWindowController::showWelcomeWindow()
{
    // Made at the first call and used again after that. The QPointer turns null if the window is
    // deleted meanwhile, and then a new one is made.
    if (!m_welcomeWindowController)
        m_welcomeWindowController = new VLWelcomeWindowController;
    m_welcomeWindowController->show();
    m_welcomeWindowController->raise();
    m_welcomeWindowController->activateWindow();
}

// MARK: window

void VLMainWindowController::saveGeometrySetting()
{
    defaults()->setObject(saveGeometry(), QString::fromLatin1(GeometryKey));
    saveSidebarWidth();
}

int VLMainWindowController::sidebarWidth() const
{
    return sidebarCollapsed() || !m_sidebarView->isVisible() ? m_sidebarWidth : m_sidebarView->width();
}

void VLMainWindowController::saveSidebarWidth()
{
    // Only a laid-out sidebar has the width the user sees.
    if (!sidebarCollapsed() && m_sidebarView->isVisible() && m_sidebarView->width() > 0)
        m_sidebarWidth = m_sidebarView->width();
    // Written even when nothing could be measured; the value is then the last known width, so a
    // hidden or collapsed sidebar does not overwrite it with a wrong one.
    defaults()->setObject(m_sidebarWidth, QString::fromLatin1(SidebarWidthKey));
}

void VLMainWindowController::restoreGeometrySetting()
{
    // Without stored geometry the window keeps the size the constructor gave it.
    const QByteArray geometry = defaults()->objectForKey(QString::fromLatin1(GeometryKey)).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

void VLMainWindowController::askToQuit(const QString &messageText, const QString &informativeText,
                                       std::function<void(bool quit)> answer, const QString &quitTitle,
                                       const QString &cancelTitle)
{
    show();
    raise();
    activateWindow();
    // The question on screen keeps its own text and its own `answer`. The one passed to this call
    // is dropped and will not be called.
    if (m_quitConfirmation) {
        m_quitConfirmation->raise();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), messageText,
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("QuitConfirmation"));
    box->setInformativeText(informativeText);
    QPushButton *dontQuit = box->addButton(cancelTitle.isEmpty() ? tr("Don't Quit") : cancelTitle,
                                           QMessageBox::RejectRole);
    QPushButton *quit = box->addButton(quitTitle.isEmpty() ? tr("Quit") : quitTitle, QMessageBox::DestructiveRole);
    // Return and Escape both keep the program running, so quitting takes a deliberate press of the
    // other button.
    box->setDefaultButton(dontQuit);
    box->setEscapeButton(dontQuit);
    box->setWindowModality(Qt::WindowModal);
    // open(), not exec(): the queue, the bus and the editors go on while the
    // question waits.
    connect(box, &QMessageBox::finished, this, [this, box, quit, answer = std::move(answer)] {
        // Whatever ends the box, anything but the quit button counts as a no.
        const bool quitting = box->clickedButton() == quit;
        // The box is still emitting its signal here, so it is deleted later, from the event loop.
        box->deleteLater();
        // Cleared before the answer is given, because the answer may ask another question. With
        // the old box still set, askToQuit would raise it and return, and the new question would
        // not appear.
        m_quitConfirmation = nullptr;
        answer(quitting);
    });
    m_quitConfirmation = box;
    box->open();
}

void VLMainWindowController::closeEvent(QCloseEvent *event)
{
    // Closing the window quits the program, through the same path as Quit,
    // so the list is saved and a running job is stopped properly.
    saveGeometrySetting();
    // The window stays open while the request is handled, so it is still there if the user decides
    // not to quit.
    event->ignore();
    VLApplication::sharedApplication()->requestQuit(false);
}
