/*
 * Lays out the grid with its button bar and passes the buttons on to the video controller. Button
 * states are pulled from that controller in updateUI, not kept here, so they are right only as of
 * its last call. The slider and the grid's zoom follow each other, with signals blocked one way.
 * Adding files is asynchronous: a flag marks the time between asking and the answer, and
 * sheetChanged is emitted at both ends.
 */
#include "ui/mainwindow/VLMainViewController.h"

#include "base/files/VLSupportedTypes.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLFileChooser.h"
#include "ui/mainwindow/VLKeyViewLoop.h"
#include "ui/mainwindow/VLMainWindowController.h"
#include "ui/resources/VLImages.h"

#include <VLMedia/VLJob.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

VLMainViewController::VLMainViewController(VLMainWindowController *mainWindowController,
                                           VLVideoController *videoController, QWidget *parent)
    : QWidget(parent), m_mainWindowController(mainWindowController), m_videoController(videoController)
{
    setObjectName(QStringLiteral("VLMainViewController"));
    m_imageBrowserViewController = new VLImageBrowserViewController(videoController, this);

    m_addButton = new QPushButton(VLImages::themedIcon({QStringLiteral("list-add")}, VLImages::Glyph::Add), tr("Add"), this);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setAccessibleName(tr("Add"));
    m_removeButton = new QPushButton(VLImages::themedIcon({QStringLiteral("list-remove")}, VLImages::Glyph::Remove), tr("Remove"), this);
    m_removeButton->setObjectName(QStringLiteral("removeButton"));
    m_removeButton->setAccessibleName(tr("Remove"));
    m_zoomSlider = new QSlider(Qt::Horizontal, this);
    m_zoomSlider->setObjectName(QStringLiteral("zoomSlider"));
    m_zoomSlider->setAccessibleName(tr("Zoom"));
    // The slider holds whole numbers, so the zoom is kept as a percentage: 0.25 to 4.0 becomes 25
    // to 400.
    m_zoomSlider->setRange(int(VLImageBrowserViewController::MinimumZoom * 100),
                           int(VLImageBrowserViewController::MaximumZoom * 100));
    m_zoomSlider->setMaximumWidth(160);
    // Tab reaches it; the arrow keys then zoom.
    m_zoomSlider->setFocusPolicy(Qt::StrongFocus);
    // The start button's accessible name follows its title.
    m_startButton = new QPushButton(tr("Start"), this);
    m_startButton->setObjectName(QStringLiteral("startButton"));
    m_startButton->setDefault(false);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 6);
    bar->addWidget(m_addButton);
    bar->addWidget(m_removeButton);
    bar->addStretch(1);
    bar->addWidget(m_zoomSlider);
    bar->addStretch(1);
    bar->addWidget(m_startButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_imageBrowserViewController, 1);
    layout->addLayout(bar);

    // The slider zooms the grid as it is dragged; only the zoom commands
    // store the zoom.
    m_zoomSlider->setValue(int(std::lround(m_imageBrowserViewController->zoom() * 100)));
    // Connected after the first value is set, so building the pane does not send a rounded zoom
    // back to the grid.
    connect(m_zoomSlider, &QSlider::valueChanged, this,
            [this](int value) { m_imageBrowserViewController->setZoom(float(value) / 100.0f); });
    connect(m_imageBrowserViewController, &VLImageBrowserViewController::zoomChanged, this, [this](float zoom) {
        // Without the blocker the slider would write its rounded value back: a zoom of 1.234 sets
        // it to 123, which would then set the zoom to 1.23.
        const QSignalBlocker blocker(m_zoomSlider);
        m_zoomSlider->setValue(int(std::lround(zoom * 100)));
    });

    connect(m_addButton, &QPushButton::clicked, this, &VLMainViewController::add);
    connect(m_removeButton, &QPushButton::clicked, this, &VLMainViewController::remove);
    connect(m_startButton, &QPushButton::clicked, this, &VLMainViewController::start);
    updateUI();
}

bool VLMainViewController::startTogglesPause() const
{
    // Both halves are needed: an empty queue on screen leaves the button as Start. updateUI and
    // start share this test, so the title and the action follow the same rule.
    return m_videoController->queueVisible() != 0 && !m_videoController->processingVideos().isEmpty();
}

void VLMainViewController::updateUI()
{
    m_removeButton->setEnabled(m_videoController->canClear());
    // In this mode the pending videos have no say, so the button is enabled even when none of them
    // could start.
    if (startTogglesPause()) {
        m_startButton->setEnabled(true);
        m_startButton->setText(m_videoController->isPaused() ? tr("Resume") : tr("Pause"));
        return;
    }
    const QList<std::shared_ptr<VLVideo>> pending = m_videoController->pendingVideos();
    // One pending video that is not editable or not new disables the button for all of them. The
    // selection plays no part, unlike in the Start command's rule, where a selected failed or
    // stopped video is enough.
    const bool startable = !pending.isEmpty() && std::all_of(pending.cbegin(), pending.cend(), [](const auto &video) {
        return video->isEditable() && video->status() == VLJobStatusNew;
    });
    m_startButton->setEnabled(startable);
    m_startButton->setText(tr("Start"));
}

void VLMainViewController::add()
{
    // add() can be called again while the chooser is open; the flag keeps a second one from
    // appearing.
    if (m_choosingFiles)
        return;
    // Set before the signal, so that a slot asking isChoosingFiles() already gets the new answer.
    // The callback below likewise clears it before its own signal.
    m_choosingFiles = true;
    emit sheetChanged();
    VLFileChooser::shared()->chooseFilesAndFolders(window(), VLSupportedTypes::fileExtensions(),
                                                   [this](const QList<QUrl> &urls) {
                                                       m_choosingFiles = false;
                                                       // A cancel arrives as an empty list. It opens
                                                       // nothing, but must still clear the flag and emit
                                                       // the signal, or adding would stay blocked.
                                                       if (!urls.isEmpty())
                                                           m_videoController->openVideosWithURLs(urls);
                                                       m_addButton->setDown(false);
                                                       emit sheetChanged();
                                                   });
}

void VLMainViewController::remove()
{
    m_videoController->clear();
    m_removeButton->setDown(false);
}

void VLMainViewController::start()
{
    // Comes before both branches, so commitEditing has returned before the queue is paused,
    // resumed or given the pending videos.
    m_mainWindowController->commitEditing();
    if (startTogglesPause()) {
        m_videoController->togglePause();
    } else {
        m_videoController->processPendingVideos();
        // A zero timer runs once control is back in the event loop, so the focus is checked after
        // this call has finished its changes. With this pane as its context, the call is dropped
        // if the pane is destroyed first.
        QTimer::singleShot(0, this, &VLMainViewController::keepKeyboardFocus);
    }
}

void VLMainViewController::keepKeyboardFocus()
{
    QWidget *window = this->window();
    const QWidget *focus = QApplication::focusWidget();
    // Moves the focus when there is none, when it is in another window, or when its control can no
    // longer take Tab, for instance because it was hidden or disabled. A control that still takes
    // Tab keeps it, and an inactive window is left alone so that nothing changes behind the user's
    // current window.
    if (window->isActiveWindow() && (!focus || focus->window() != window || !VLKeyViewLoop::takesTabFocus(focus)))
        m_imageBrowserViewController->collectionView()->setFocus(Qt::OtherFocusReason);
}
