#pragma once

#include "ui/preferences/VLPreferencesContext.h"

#include <QList>
#include <QMainWindow>
#include <QVariantMap>

#include <functional>

class QActionGroup;
class QStackedWidget;
class QToolBar;
class VLPreferencesPane;
class VLUserDefaults;

// The preferences window: the panes General, Presets, Watch Folder, Rules and
// Advanced (indexes 0 to 4), chosen from the toolbar or with Ctrl+Tab and
// Ctrl+PageDown (Ctrl+Shift+Tab, Ctrl+PageUp backwards); Esc and Ctrl+W
// close it. The pane shown last,
// the window's geometry and the size of each resizable pane are kept in the
// settings.
class VLPreferencesWindowController : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char *SelectedPaneKey = "VLPreferencesSelectedPane";
    static constexpr const char *GeometryKey = "VLPreferencesWindowGeometry";
    // The size the user gave each resizable pane, by pane identifier.
    static constexpr const char *PaneSizesKey = "VLPreferencesPaneSizes";
    static constexpr int RulesPaneIndex = 3;

    // The program's one preferences window, made on first use and kept.
    static VLPreferencesWindowController *sharedController();
    // What the shared window's panes work on, and the maker of its Rules
    // pane; both take effect when the shared window is made.
    static void setSharedContext(const VLPreferencesContext &context);
    static void setRulesPaneFactory(std::function<VLPreferencesPane *()> factory);

    // The window with its five panes, not shown. Without a Rules pane the
    // window holds an empty one in its place.
    explicit VLPreferencesWindowController(const VLPreferencesContext &context = {},
                                           VLPreferencesPane *rulesPane = nullptr, QWidget *parent = nullptr);
    ~VLPreferencesWindowController() override;

    // Shows and raises the window.
    void showWindow();
    void showRules();
    // A rule file opened from outside: the window comes forward and, once
    // this request has returned, shows the Rules pane, which asks whether to
    // import the file.
    void openRuleFile(const QString &path);
    VLPreferencesPane *rulesViewController() const { return m_rulesPane; }

    QList<VLPreferencesPane *> panes() const { return m_panes; }
    int selectedIndex() const;
    void selectPaneAtIndex(int index);

signals:
    void selectedPaneChanged(int index);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildKeyboardShortcuts();
    // Shows the pane after (before) the shown one, around the ends.
    void selectNeighbourPane(bool next);
    void fitToPane(VLPreferencesPane *pane);
    void saveGeometryToSettings();
    // Notes the shown pane's size when the user may have changed it.
    void rememberPaneSize();

    VLPreferencesContext m_context;
    VLPreferencesPane *m_rulesPane = nullptr;
    QList<VLPreferencesPane *> m_panes;
    QToolBar *m_toolBar = nullptr;
    QActionGroup *m_actions = nullptr;
    QStackedWidget *m_stack = nullptr;
    QVariantMap m_paneSizes;
    bool m_wasShown = false;
};
