#pragma once

#include "ui/mainwindow/VLCommandValidation.h"

#include <QAction>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>

class QButtonGroup;
class QMenu;
class QSplitter;
class QToolBar;
class QWidgetAction;
class VLMainViewController;
class VLNoSelectionViewController;
class VLSelectionHub;
class VLSidebarView;
class VLVideo;
class VLVideoController;
class VLWelcomeWindowController;

// The main window: the grid pane and the sidebar in a splitter, the toolbar
// and the menus. It performs the window's commands on the video controller
// and enables them by one validation run on every change of what they read.
// The sidebar shows the chosen editor (0 details, 1 metadata, 2 chapters,
// 3 tracks) or the placeholder when nothing is selected, or several videos
// with the chapters editor. The choice, the collapsed sidebar, its width and
// the window geometry live in the defaults. Main thread only.
// The window is built and its sidebar kept in VLMainWindowController.cpp;
// the commands and their validation are in VLMainWindowControllerCommands.cpp.
class VLMainWindowController : public QMainWindow {
    Q_OBJECT
public:
    using Command = VLCommandValidation::Command;

    static constexpr const char *SidebarControllerKey = "VLSidebarController";
    static constexpr const char *SidebarCollapsedKey = "VLSidebarCollapsed";
    static constexpr const char *WelcomeWindowShownKey = "VLWelcomeWindowShown";
    static constexpr const char *GeometryKey = "VLMainWindowGeometry";
    // The sidebar's width as the user left it, in pixels.
    static constexpr const char *SidebarWidthKey = "VLSidebarWidth";
    // The sidebar's width before the user chose one.
    static constexpr int FirstSidebarWidth = 400;
    static constexpr const char *SwitchSidebarItemIdentifier = "SwitchSidebarItem";

    explicit VLMainWindowController(VLVideoController *videoController, QWidget *parent = nullptr);
    ~VLMainWindowController() override;

    static void registerDefaults();
    // The build number this program compares with VLWelcomeWindowShown.
    static qint64 buildNumber();
    // The class names stored under VLSidebarController, by editor index.
    static QString editorClassName(int index);

    VLVideoController *videoController() const { return m_videoController; }
    VLMainViewController *mainViewController() const { return m_mainViewController; }
    VLSelectionHub *selectionHub() const { return m_hub; }
    QSplitter *splitView() const { return m_splitView; }
    VLSidebarView *sidebarView() const { return m_sidebarView; }
    QToolBar *toolBar() const { return m_toolBar; }
    QWidgetAction *switchSidebarItem() const { return m_switchSidebarItem; }
    // The sidebar's width: as shown, or as it comes back when collapsed.
    int sidebarWidth() const;
    QAction *queueToolbarItem() const { return m_queueToolbarItem; }
    QAction *action(Command command) const { return m_actions.at(size_t(command)); }
    VLNoSelectionViewController *noSelectionViewController() const { return m_noSelectionViewController; }
    QWidget *editor(int index) const { return m_editors.at(size_t(index)); }
    // Puts a real editor in place of the page at `index` (0 to 3).
    void setEditor(int index, QWidget *editor);
    int currentSidebarIndex() const { return m_currentSidebarIndex; }
    QWidget *currentSidebarController() const { return m_currentSidebarController; }
    QWidget *shownSidebarController() const;
    VLWelcomeWindowController *welcomeWindowController() const;

    bool sidebarCollapsed() const;
    void setSidebarCollapsed(bool collapsed);
    void switchSidebarController(QWidget *controller);
    void showWelcomeWindowAfterUpdate();
    void showWelcomeWindow();
    // Ends an edit in progress in the sidebar, so that its value is written
    // before a command acts.
    void commitEditing();
    // The facts the commands are validated on, read now.
    VLCommandValidation::State commandState() const;
    // The quit confirmation as a window-modal box on this window, "Don't
    // Quit" first and default, "Quit" second (or the titles given, as
    // "Cancel" and "Quit Anyway" when the list could not be saved); returns
    // at once and calls `answer` (true: quit) when the box ends. A question
    // already on screen is raised instead of a second one.
    void askToQuit(const QString &messageText, const QString &informativeText, std::function<void(bool quit)> answer,
                   const QString &quitTitle = QString(), const QString &cancelTitle = QString());
    QMessageBox *quitConfirmation() const { return m_quitConfirmation; }
    // The context menu of a grid item for the clicked video.
    QMenu *contextMenuForVideo(const std::shared_ptr<VLVideo> &video);
    // What Tab walks through, area by area: the toolbar, the grid with the
    // buttons below it, the sidebar. Tab and Ctrl+Tab go from control to
    // control through all of them and around; F6 goes from area to area.
    QList<QList<QWidget *>> keyViewAreas() const;
    // Moves the focus to the next (previous) control of `keyViewAreas`,
    // around the end; false when there is none.
    bool moveKeyFocus(bool next);
    // Moves the focus to the first control of the next (previous) area that
    // has one.
    void moveKeyFocusToArea(bool next);

public slots:
    void updateActions();
    void add();
    void start();
    void pause();
    void stop();
    void refreshMetadata();
    void stopLoadingMetadata();
    void showFile();
    void showTrack();
    void previousVideo();
    void nextVideo();
    void selectAllVideos();
    void remove();
    void toggleQueue();
    void toggleSidebar();
    void switchSidebar(int segment);
    void showDetails();
    void showMetaData();
    void showChapters();
    void showTracks();
    void zoomIn();
    void zoomOut();
    void performFindPanelAction();

signals:
    // The menu's "Preferences..." item; the preferences window answers it.
    void showPreferencesRequested();
    // "Find...": the metadata editor opens its search.
    void findRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QAction *makeAction(Command command, const QString &title, const QKeySequence &shortcut = {});
    void buildActions();
    void buildMenus();
    void buildToolBar();
    void buildKeyboardNavigation();
    void showEditor(int index);
    void checkSwitchButton(int index);
    void selectRow(int row);
    void saveGeometrySetting();
    void restoreGeometrySetting();
    void saveSidebarWidth();

    VLVideoController *m_videoController;
    VLSelectionHub *m_hub;
    VLMainViewController *m_mainViewController;
    QSplitter *m_splitView;
    VLSidebarView *m_sidebarView;
    std::array<QWidget *, 4> m_editors{};
    VLNoSelectionViewController *m_noSelectionViewController;
    int m_currentSidebarIndex = 0;
    QWidget *m_currentSidebarController = nullptr;
    int m_sidebarWidth = FirstSidebarWidth;
    std::array<QAction *, VLCommandValidation::CommandCount> m_actions{};
    QAction *m_preferencesAction = nullptr;
    QAction *m_welcomeAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_quitAction = nullptr;
    QToolBar *m_toolBar = nullptr;
    QWidgetAction *m_switchSidebarItem = nullptr;
    QButtonGroup *m_switchButtons = nullptr;
    QAction *m_queueToolbarItem = nullptr;
    QPointer<QWidget> m_welcomeWindowController;
    QPointer<QMessageBox> m_quitConfirmation;
};
