#pragma once

#include <QWidget>

class QPushButton;
class QSlider;
class VLImageBrowserViewController;
class VLMainWindowController;
class VLVideoController;

// The video browser pane: the grid and the bar below it with Add, Remove,
// the zoom slider and Start. Start reads "Start" while the pending videos
// are shown, "Pause" or "Resume" while the queue is shown with videos to
// convert in it; with the queue shown and nothing in it to convert, it
// starts the pending videos as in the list. Main thread only.
class VLMainViewController : public QWidget {
    Q_OBJECT
public:
    VLMainViewController(VLMainWindowController *mainWindowController, VLVideoController *videoController,
                         QWidget *parent = nullptr);

    VLImageBrowserViewController *imageBrowserViewController() const { return m_imageBrowserViewController; }
    QPushButton *addButton() const { return m_addButton; }
    QPushButton *removeButton() const { return m_removeButton; }
    QPushButton *startButton() const { return m_startButton; }
    QSlider *zoomSlider() const { return m_zoomSlider; }
    bool isChoosingFiles() const { return m_choosingFiles; }

public slots:
    void updateUI();
    void add();
    void remove();
    void start();
    // When the focused control went away with the videos it showed (Start
    // takes the pending videos from the list), the grid takes the keyboard
    // focus, so that the window never holds none.
    void keepKeyboardFocus();

signals:
    void sheetChanged();

private:
    // Start pauses or resumes the queue rather than starting the list.
    bool startTogglesPause() const;

    VLMainWindowController *m_mainWindowController;
    VLVideoController *m_videoController;
    VLImageBrowserViewController *m_imageBrowserViewController;
    QPushButton *m_addButton;
    QPushButton *m_removeButton;
    QSlider *m_zoomSlider;
    QPushButton *m_startButton;
    bool m_choosingFiles = false;
};
