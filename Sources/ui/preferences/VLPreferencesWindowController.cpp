#include "ui/preferences/VLPreferencesWindowController.h"

#include "ui/preferences/VLAdvancedPreferencesViewController.h"
#include "ui/preferences/VLEmptyPreferencesPane.h"
#include "ui/preferences/VLGeneralPreferencesViewController.h"
#include "ui/preferences/VLPresetsPreferencesViewController.h"
#include "ui/preferences/VLWatchFolderPreferencesViewController.h"

#include "base/platform/VLUserDefaults.h"
#include "VLLogger.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QSignalBlocker>
#include <QApplication>
#include <QStyle>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

namespace {

VLPreferencesContext &sharedContext()
{
    static VLPreferencesContext context;
    return context;
}

std::function<VLPreferencesPane *()> &rulesPaneFactory()
{
    static std::function<VLPreferencesPane *()> factory;
    return factory;
}

} // namespace

VLPreferencesWindowController *VLPreferencesWindowController::sharedController()
{
    static VLPreferencesWindowController *controller = [] {
        VLPreferencesPane *rulesPane = rulesPaneFactory() ? rulesPaneFactory()() : nullptr;
        return new VLPreferencesWindowController(sharedContext(), rulesPane);
    }();
    return controller;
}

void VLPreferencesWindowController::setSharedContext(const VLPreferencesContext &context)
{
    sharedContext() = context;
}

void VLPreferencesWindowController::setRulesPaneFactory(std::function<VLPreferencesPane *()> factory)
{
    rulesPaneFactory() = std::move(factory);
}

VLPreferencesWindowController::VLPreferencesWindowController(const VLPreferencesContext &context,
                                                             VLPreferencesPane *rulesPane, QWidget *parent)
    : QMainWindow(parent), m_context(context.resolved())
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("Localizable", text); };
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowTitle(tr("Preferences"));
    setAccessibleName(tr("Preferences"));

    m_rulesPane = rulesPane ? rulesPane
                            : new VLEmptyPreferencesPane(QStringLiteral("VLRulesPreferences"),
                                                         QCoreApplication::translate("VLRulesPreferencesView", "Rules"),
                                                         QIcon::fromTheme(QStringLiteral("view-list-details"),
                                                                          QApplication::style()->standardIcon(
                                                                              QStyle::SP_FileDialogContentsView)));
    m_panes = {new VLGeneralPreferencesViewController(m_context), new VLPresetsPreferencesViewController(m_context),
               new VLWatchFolderPreferencesViewController(m_context), m_rulesPane,
               new VLAdvancedPreferencesViewController(m_context)};

    m_toolBar = addToolBar(tr("Preferences"));
    m_toolBar->setObjectName(QStringLiteral("PreferencesToolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    m_actions = new QActionGroup(this);
    m_actions->setExclusive(true);
    m_stack = new QStackedWidget(this);
    for (int index = 0; index < m_panes.size(); ++index) {
        VLPreferencesPane *pane = m_panes[index];
        QAction *action = m_toolBar->addAction(pane->toolbarItemImage(), pane->toolbarItemLabel());
        action->setObjectName(pane->identifier());
        action->setCheckable(true);
        m_actions->addAction(action);
        connect(action, &QAction::triggered, this, [this, index] { selectPaneAtIndex(index); });
        // Assistive technology toggles the button without clicking it: a
        // button switched on chooses its pane, and the shown pane's button
        // stays on.
        if (auto *button = qobject_cast<QAbstractButton *>(m_toolBar->widgetForAction(action))) {
            // Tab reaches the pane buttons, Space chooses one.
            button->setFocusPolicy(Qt::TabFocus);
            button->setAccessibleName(pane->toolbarItemLabel());
            connect(button, &QAbstractButton::toggled, this, [this, index, button](bool on) {
                if (on && index != selectedIndex())
                    selectPaneAtIndex(index);
                else if (!on && index == selectedIndex())
                    button->setChecked(true);
            });
        }
    }
    // The panes join the window after every pane button: Tab goes through
    // the buttons in a row, then through the shown pane.
    for (VLPreferencesPane *pane : std::as_const(m_panes))
        m_stack->addWidget(pane);
    setCentralWidget(m_stack);
    buildKeyboardShortcuts();

    m_paneSizes = m_context.defaults->objectForKey(QLatin1String(PaneSizesKey)).toMap();
    const QByteArray geometry = m_context.defaults->objectForKey(QLatin1String(GeometryKey)).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QString identifier = m_context.defaults->stringForKey(QLatin1String(SelectedPaneKey));
    int selected = 0;
    for (int index = 0; index < m_panes.size(); ++index) {
        if (m_panes[index]->identifier() == identifier)
            selected = index;
    }
    selectPaneAtIndex(selected);
}

VLPreferencesWindowController::~VLPreferencesWindowController() = default;

void VLPreferencesWindowController::buildKeyboardShortcuts()
{
    // The keys of a tabbed window switch panes, around the ends; Ctrl+W
    // closes the window (Esc: keyPressEvent).
    const auto addShortcut = [this](const QList<QKeySequence> &keys, const std::function<void()> &perform) {
        auto *shortcut = new QAction(this);
        shortcut->setShortcuts(keys);
        shortcut->setShortcutContext(Qt::WindowShortcut);
        connect(shortcut, &QAction::triggered, this, perform);
        addAction(shortcut);
    };
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
                [this] { selectNeighbourPane(true); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                 QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
                [this] { selectNeighbourPane(false); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] { close(); });
}

void VLPreferencesWindowController::selectNeighbourPane(bool next)
{
    const int count = int(m_panes.size());
    selectPaneAtIndex(((selectedIndex() + (next ? 1 : -1)) % count + count) % count);
    // The focus follows onto the chosen pane's button, so that Space and
    // Tab go on from there.
    if (QWidget *button = m_toolBar->widgetForAction(m_actions->actions().at(selectedIndex()));
        button && QApplication::focusWidget() && m_toolBar->isAncestorOf(QApplication::focusWidget()))
        button->setFocus(Qt::ShortcutFocusReason);
}

void VLPreferencesWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void VLPreferencesWindowController::showRules()
{
    selectPaneAtIndex(int(m_panes.indexOf(m_rulesPane)));
}

void VLPreferencesWindowController::openRuleFile(const QString &path)
{
    showWindow();
    QTimer::singleShot(0, this, [this, path] {
        showRules();
        // The rules pane comes from the rules editor, which the windows do
        // not link: it is asked by name.
        if (!QMetaObject::invokeMethod(m_rulesPane, "confirmImportOfRuleFile", Q_ARG(QString, path)))
            VLLogWarning(QStringLiteral("Rule file not imported, there is no rules pane: %1").arg(path));
    });
}

int VLPreferencesWindowController::selectedIndex() const
{
    return m_stack->currentIndex();
}

void VLPreferencesWindowController::selectPaneAtIndex(int index)
{
    if (index < 0 || index >= m_panes.size())
        return;
    VLPreferencesPane *pane = m_panes[index];
    const bool changed = m_stack->currentIndex() != index || !m_actions->checkedAction();
    pane->viewWillAppear();
    if (changed)
        rememberPaneSize();
    m_stack->setCurrentIndex(index);
    m_actions->actions().at(index)->setChecked(true);
    // A button that assistive technology toggled went round its action, so
    // the action group cannot have switched the others off: every button
    // shows its own pane's state.
    for (int other = 0; other < m_actions->actions().size(); ++other) {
        if (auto *button = qobject_cast<QAbstractButton *>(m_toolBar->widgetForAction(m_actions->actions().at(other)))) {
            const QSignalBlocker blocker(button);
            button->setChecked(other == index);
        }
    }
    fitToPane(pane);
    m_context.defaults->setObject(pane->identifier(), QLatin1String(SelectedPaneKey));
    if (changed)
        emit selectedPaneChanged(index);
}

void VLPreferencesWindowController::fitToPane(VLPreferencesPane *pane)
{
    // Free the window of the last pane's limits before taking this one's.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (layout())
        layout()->activate();
    // Never narrower than the toolbar, so that every pane stays reachable.
    const int toolbarWidth = m_toolBar->sizeHint().width();
    const int toolbarHeight = m_toolBar->sizeHint().height();
    const QSize minimum = pane->minimumSizeHint().expandedTo(pane->minimumSize()).expandedTo(QSize(toolbarWidth, 0));
    const QSize content = pane->sizeHint().expandedTo(minimum);
    QSize size(content.width(), content.height() + toolbarHeight);
    // A resizable pane comes back at the size the user gave it.
    const QSize kept = m_paneSizes.value(pane->identifier()).toSize();
    if (kept.isValid()) {
        if (pane->hasResizableWidth())
            size.setWidth(kept.width());
        if (pane->hasResizableHeight())
            size.setHeight(kept.height());
    }
    setMinimumSize(pane->hasResizableWidth() ? minimum.width() : size.width(),
                   pane->hasResizableHeight() ? minimum.height() + toolbarHeight : size.height());
    setMaximumSize(pane->hasResizableWidth() ? QWIDGETSIZE_MAX : size.width(),
                   pane->hasResizableHeight() ? QWIDGETSIZE_MAX : size.height());
    resize(size.expandedTo(minimumSize()).boundedTo(maximumSize()));
}

void VLPreferencesWindowController::rememberPaneSize()
{
    // Read when the pane is left or the window goes, not from resize events:
    // those of the window's own fitting may arrive after the next pane shows.
    VLPreferencesPane *pane = m_panes.value(m_stack->currentIndex());
    if (m_wasShown && pane && (pane->hasResizableWidth() || pane->hasResizableHeight()))
        m_paneSizes.insert(pane->identifier(), size());
}

void VLPreferencesWindowController::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_wasShown = true;
}

void VLPreferencesWindowController::saveGeometryToSettings()
{
    m_context.defaults->setObject(saveGeometry(), QLatin1String(GeometryKey));
    rememberPaneSize();
    if (!m_paneSizes.isEmpty())
        m_context.defaults->setObject(m_paneSizes, QLatin1String(PaneSizesKey));
}

void VLPreferencesWindowController::keyPressEvent(QKeyEvent *event)
{
    // Esc closes the window as it closes a dialog: only when no control
    // took it first (an open pop-up closes itself, an edit is cancelled).
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void VLPreferencesWindowController::closeEvent(QCloseEvent *event)
{
    saveGeometryToSettings();
    QMainWindow::closeEvent(event);
}

void VLPreferencesWindowController::hideEvent(QHideEvent *event)
{
    saveGeometryToSettings();
    QMainWindow::hideEvent(event);
}
