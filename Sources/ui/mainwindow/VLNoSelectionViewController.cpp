/*
 * Shows one line of text in place of an editor, worded after the current selection. The
 * constructor ties updateUI to the selection and the model; updateUI then reads everything afresh
 * from the controller and keeps nothing but the label's text.
 */
#include "ui/mainwindow/VLNoSelectionViewController.h"

#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoListModel.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>

#include <QItemSelectionModel>
#include <QLabel>
#include <QVBoxLayout>

VLNoSelectionViewController::VLNoSelectionViewController(VLVideoController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_infoTextField(new QLabel(this))
{
    setObjectName(QStringLiteral("VLNoSelectionViewController"));
    m_infoTextField->setObjectName(QStringLiteral("infoTextField"));
    m_infoTextField->setAlignment(Qt::AlignCenter);
    m_infoTextField->setWordWrap(true);
    QFont font = m_infoTextField->font();
    // Scales the inherited size instead of fixing one: a 10 point font becomes 13 points.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_infoTextField->setFont(font);
    m_infoTextField->setForegroundRole(QPalette::PlaceholderText);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_infoTextField, 0, Qt::AlignVCenter);
    connect(controller->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &VLNoSelectionViewController::updateUI);
    // A selection model that is reset along with its model clears itself without emitting
    // selectionChanged, so the reset needs its own connection.
    connect(controller->model(), &QAbstractItemModel::modelReset, this, &VLNoSelectionViewController::updateUI);
    // Fills the label at once, since no signal need come before it is first shown.
    updateUI();
}

QString VLNoSelectionViewController::text() const
{
    return m_infoTextField->text();
}

void VLNoSelectionViewController::updateUI()
{
    const QModelIndexList rows = m_controller->selectionModel()->selectedRows();
    QString text;
    if (rows.isEmpty()) {
        text = tr("No Video selected");
    } else if (rows.size() == 1) {
        const std::shared_ptr<VLVideo> video = m_controller->model()->videoAt(rows.first().row());
        // Each step passes null on, so a missing video, job or movie ends in a null movie and
        // isEncodeable is not called on it.
        const std::shared_ptr<VLJob> job = video ? video->job() : nullptr;
        const std::shared_ptr<VLMovie> movie = job ? job->movie() : nullptr;
        text = movie && !movie->isEncodeable() ? tr("Video is protected") : tr("Multiple Videos selected");
    } else {
        text = tr("Multiple Videos selected");
    }
    m_infoTextField->setText(text);
}
