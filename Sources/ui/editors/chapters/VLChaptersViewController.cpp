/*
 * Shows the chapter track of the first selected video as a table and writes edits straight back
 * into that track. The hub's signals lead to updateUI, which picks the video and its track, and
 * reloadData then rebuilds the rows from the track. Edits take the opposite way: a committed cell
 * reaches cellEdited, which changes the chapter and queues a rebuild. Row numbers are positions in
 * the track's list, so the table must be reloaded after each change of order or count. Imports are
 * read on a pool thread and come back to the main thread before they touch the shown track.
 */
#include "ui/editors/chapters/VLChaptersViewController.h"

#include "VLUserPrompt.h"
#include "core/video/VLVideo.h"
#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/search/VLChaptersSearchViewController.h"
#include "ui/mainwindow/VLFileChooser.h"
#include "ui/mainwindow/VLSelectionHub.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/platform/VLSmpteTime.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Return in a cell commits the text; its text is selected and editing goes on.
class ChapterCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (auto *editor = qobject_cast<QLineEdit *>(object); editor && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
                // The view handles commitData by writing the cell, which runs cellEdited before
                // this call returns. Returning true afterwards keeps the base class from closing
                // the editor on Return.
                emit commitData(editor);
                editor->selectAll();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }
};

// The shortest last chapter "+" and "Every N Minutes" leave before the movie's end.
const VLTime MinimumRoomBeforeEnd = VLTime::make(1000, 1000);

QString chapterWord() { return QCoreApplication::translate("VLChaptersView", "Chapter"); }

} // namespace

VLChaptersViewController::VLChaptersViewController(VLSelectionHub *hub, QWidget *parent)
    : QWidget(parent),
      m_hub(hub),
      m_header(new QLabel(QCoreApplication::translate("VLChaptersView", "Chapters"), this)),
      m_table(new QTableWidget(0, 2, this)),
      m_addButton(new QToolButton(this)),
      m_removeButton(new QToolButton(this)),
      m_clearButton(new QToolButton(this)),
      m_importButton(new QToolButton(this)),
      m_searchButton(new QToolButton(this)),
      m_advancedButton(new QToolButton(this)),
      m_advancedMenu(new QMenu(this)),
      m_chapters(std::make_shared<VLChapterTrack>())
{
    setObjectName(QStringLiteral("VLChaptersViewController"));
    setAccessibleName(tr("Chapters"));
    QFont bold = m_header->font();
    bold.setBold(true);
    m_header->setFont(bold);
    m_header->setAccessibleName(m_header->text());

    m_table->setAccessibleName(tr("Chapters"));
    m_table->setHorizontalHeaderLabels({tr("Time"), tr("Title")});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(TimestampColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed);
    // The table does not take ownership of a delegate set on it, so the delegate gets the table as
    // its parent.
    m_table->setItemDelegate(new ChapterCellDelegate(m_table));
    m_table->verticalHeader()->setDefaultSectionSize(19 + 4);
    // Tab goes on to the buttons and the rest of the window; the arrow keys
    // move from cell to cell.
    m_table->setTabKeyNavigation(false);

    const auto setUp = [](QToolButton *button, const QString &text, const QString &name) {
        button->setText(text);
        button->setAccessibleName(name);
        button->setToolTip(name);
    };
    setUp(m_addButton, QStringLiteral("+"), tr("Add Chapter"));
    setUp(m_removeButton, QStringLiteral("−"), tr("Remove Chapter"));
    setUp(m_clearButton, tr("Clear"), tr("Clear Chapters"));
    setUp(m_importButton, tr("Import…"), tr("Import Chapters..."));
    setUp(m_searchButton, tr("Search…"), tr("Search Chapters"));
    setUp(m_advancedButton, tr("Every…"), tr("Add Chapters Every"));
    m_advancedButton->setMenu(m_advancedMenu);
    m_advancedButton->setPopupMode(QToolButton::InstantPopup);
    for (int minutes : {5, 10, 15, 30}) {
        QAction *action = m_advancedMenu->addAction(tr("Every %1 Minutes").arg(minutes));
        connect(action, &QAction::triggered, this, [this, minutes] { addChapterEvery(minutes); });
    }

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 4, 6, 4);
    for (QToolButton *button : {m_addButton, m_removeButton, m_clearButton})
        buttons->addWidget(button);
    buttons->addStretch(1);
    for (QToolButton *button : {m_advancedButton, m_importButton, m_searchButton})
        buttons->addWidget(button);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_header);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);

    // Delete in the table removes the selected chapter (never videos).
    m_table->installEventFilter(this);

    // Every action of the pane first writes a title or time still being typed.
    for (QToolButton *button : {m_addButton, m_removeButton, m_clearButton, m_importButton, m_searchButton,
                                m_advancedButton})
        connect(button, &QToolButton::pressed, this, &VLChaptersViewController::commitPendingEdit);
    connect(m_advancedMenu, &QMenu::aboutToShow, this, &VLChaptersViewController::commitPendingEdit);
    // A button emits pressed before clicked, so the open cell has already been written to the
    // track when these slots run.
    connect(m_addButton, &QToolButton::clicked, this, &VLChaptersViewController::add);
    connect(m_removeButton, &QToolButton::clicked, this, &VLChaptersViewController::remove);
    connect(m_clearButton, &QToolButton::clicked, this, &VLChaptersViewController::clear);
    connect(m_importButton, &QToolButton::clicked, this, &VLChaptersViewController::import);
    connect(m_searchButton, &QToolButton::clicked, this, &VLChaptersViewController::search);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &VLChaptersViewController::updateRemoveButton);
    // This signal also fires for cells filled by reloadData, which is why cellEdited checks
    // m_reloading.
    connect(m_table, &QTableWidget::itemChanged, this, &VLChaptersViewController::cellEdited);
    if (m_hub) {
        connect(m_hub, &VLSelectionHub::selectionChanged, this, &VLChaptersViewController::updateUI);
        connect(m_hub, &VLSelectionHub::changed, this, [this] {
            // Editability and presets change often; the list only when they matter.
            const auto videos = m_hub->selectedVideos();
            const std::shared_ptr<VLVideo> first = videos.isEmpty() ? nullptr : videos.first();
            // updateUI drops the selection and rebuilds the rows, so it runs here only if the
            // first selected video or its editability differs from what the pane shows.
            if (first != m_video || canEdit() != m_editable)
                updateUI();
        });
    }
    updateUI();
}

// The destructor body still has the table and the members at hand; the child widgets are deleted
// later, by the base class.
VLChaptersViewController::~VLChaptersViewController() { VLEditorSupport::finishEditing(this); }

bool VLChaptersViewController::eventFilter(QObject *object, QEvent *event)
{
    // Keys typed into a cell go to its editor, not to the table.
    if (object == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            // remove makes its own checks. The key is consumed even if nothing could be removed,
            // so it does not travel on to a parent widget.
            remove();
            return true;
        }
    }
    return QWidget::eventFilter(object, event);
}

void VLChaptersViewController::commitPendingEdit()
{
    // The open cell editor, if any, is the current cell's index widget.
    if (QWidget *editor = m_table->indexWidget(m_table->currentIndex())) {
        // The commit must come before the close, since closing an editor by itself discards its
        // text. cellEdited runs within the commit, so the track is up to date on return, while a
        // rebuild of the table after a time edit is still queued.
        emit m_table->itemDelegate()->commitData(editor);
        emit m_table->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

bool VLChaptersViewController::hasChapters() const { return m_chapters->chapterCount() > 0; }

// Asks afresh on each call, whereas m_editable keeps the answer of the last updateUI for the cell
// flags and buttons. Methods that change the track use this one, as the state may have changed
// since.
bool VLChaptersViewController::canEdit() const
{
    return VLEditorSupport::canEditVideo(m_video);
}

void VLChaptersViewController::updateUI()
{
    const auto videos = m_hub ? m_hub->selectedVideos() : QList<std::shared_ptr<VLVideo>>();
    // The video must be set before canEdit is called, because canEdit judges m_video.
    m_video = videos.isEmpty() ? nullptr : videos.first();
    m_editable = canEdit();
    // An empty track stands in when there is no video or it has no chapters, so m_chapters is
    // never null and the other methods need no check.
    m_chapters = m_video && m_video->chapters() ? m_video->chapters() : std::make_shared<VLChapterTrack>();
    // A refusal belongs to a row of the list shown until now and would mark the wrong chapter in
    // the next one.
    m_refusedRow = -1;
    for (QToolButton *button : {m_addButton, m_clearButton, m_importButton, m_searchButton, m_advancedButton})
        button->setEnabled(m_editable);
    reloadData();
    m_table->clearSelection();
    // Clearing an empty selection sends no signal, so the button is switched off here as well.
    m_removeButton->setEnabled(false);
}

void VLChaptersViewController::reloadData()
{
    // setItem makes the table emit itemChanged; without this flag each filled cell would be taken
    // for an edit by the user.
    m_reloading = true;
    const VLChapterList list = m_chapters->chapters();
    m_table->setRowCount(int(list.size()));
    for (int row = 0; row < int(list.size()); ++row) {
        const auto &chapter = list.at(size_t(row));
        auto *time = new QTableWidgetItem(chapter->smpte());
        auto *text = new QTableWidgetItem(chapter->title());
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (m_editable)
            flags |= Qt::ItemIsEditable;
        text->setFlags(flags);
        // The first chapter starts the movie: its time stays.
        time->setFlags(row == 0 ? Qt::ItemIsSelectable : flags);
        // The items are new on each reload, so the reason for a refusal has to be attached again.
        // It is also set as the accessible description, for screen readers.
        if (row == m_refusedRow) {
            time->setToolTip(m_refusal);
            time->setData(Qt::AccessibleDescriptionRole, m_refusal);
        }
        m_table->setItem(row, TimestampColumn, time);
        m_table->setItem(row, TextColumn, text);
    }
    m_reloading = false;
}

void VLChaptersViewController::updateRemoveButton()
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    const int row = selected.isEmpty() ? -1 : selected.first()->row();
    // The first chapter can go only when it is the last one left: with three chapters row 0 is
    // refused and row 2 allowed, with a single chapter row 0 is allowed.
    m_removeButton->setEnabled(m_editable && row >= 0 && (row >= 1 || m_chapters->chapterCount() == 1));
}

void VLChaptersViewController::cellEdited(QTableWidgetItem *item)
{
    if (m_reloading || !item)
        return;
    const VLChapterList list = m_chapters->chapters();
    if (!canEdit() || item->row() >= int(list.size())) {
        // The typed text is already in the cell, so the table is reloaded to put back what the
        // track holds. If the row no longer exists there, the reload removes it.
        QTimer::singleShot(0, this, &VLChaptersViewController::reloadData);
        return;
    }
    const std::shared_ptr<VLChapter> chapter = list.at(size_t(item->row()));
    if (item->column() == TextColumn) {
        chapter->setTitle(item->text());
        return;
    }
    // A time code that does not parse, or one at or past the movie's end
    // (its chapter would never be written), is refused: the old time comes
    // back and the cell's tool tip says why.
    const QString typed = item->text().trimmed();
    // A throwaway chapter carries the parsed time, so that it can be checked, and formatted by
    // smpte for the message, before the real chapter is touched.
    VLChapter probe;
    probe.setTimestamp(timeFromTypedText(typed, QLocale()));
    const VLTime duration = movieDuration();
    m_refusedRow = -1;
    m_refusal.clear();
    if (!probe.timestamp().isNumeric()) {
        m_refusedRow = item->row();
        m_refusal = tr("\u201c%1\u201d is not a time. Type hours, minutes, seconds and milliseconds: 00:01:30.000.")
                        .arg(typed);
    } else if (duration.isNumeric() && probe.timestamp() >= duration) {
        VLChapter end;
        end.setTimestamp(duration);
        m_refusedRow = item->row();
        m_refusal = tr("%1 is past the end of the movie (%2).").arg(probe.smpte(), end.smpte());
    } else if (item->row() > 0) {
        // Reached with a valid time that lies before the end, or with an unknown duration, when
        // the end is not checked. The new time may put the chapter out of order, hence the sort.
        chapter->setTimestamp(probe.timestamp());
        m_chapters->sortChapters();
    }
    // The reload waits for the event loop because it replaces, and so deletes, the very item whose
    // change signal is still being handled. It also shows an accepted time in the standard form
    // and restores the old one after a refusal.
    QTimer::singleShot(0, this, &VLChaptersViewController::reloadData);
}

VLTime VLChaptersViewController::timeFromTypedText(const QString &text, const QLocale &locale)
{
    // Checked whole here: the time-code reader stops at the first character
    // it does not know, so "00:00:05,250" would lose its milliseconds.
    QString marks = QStringLiteral(".,");
    if (const QString point = locale.decimalPoint(); !marks.contains(point))
        marks += point;
    // The whole text must match: "0:01:30" and "0:01:30,25" pass, "1:30" and "0:01:30," do not.
    // The marks are escaped because they stand inside a character class.
    const QRegularExpression form(QStringLiteral("^(\\d+):(\\d{1,2}):(\\d{1,2})(?:[%1](\\d+))?$")
                                      .arg(QRegularExpression::escape(marks)));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return VLTime::invalid();
    // The time is put together again with "." as its mark, so "0:01:30,25" is handed on as
    // "0:01:30.25" whatever the locale.
    QString normal = match.captured(1) + u':' + match.captured(2) + u':' + match.captured(3);
    if (match.hasCaptured(4))
        normal += u'.' + match.captured(4);
    return CMTimeFromSmpteString(normal);
}

VLTime VLChaptersViewController::movieDuration() const
{
    const std::shared_ptr<VLJob> job = m_video ? m_video->job() : nullptr;
    const std::shared_ptr<VLMovie> movie = job ? job->movie() : nullptr;
    const VLTime duration = movie ? movie->duration() : VLTime();
    // A duration of zero or less counts as unknown. Otherwise cellEdited would refuse each typed
    // time as past the end.
    return duration.isNumeric() && duration > VLTime::zero() ? duration : VLTime();
}

void VLChaptersViewController::add()
{
    if (!canEdit())
        return;
    // A time still being typed may belong to the last chapter, from which the new one is reckoned.
    commitPendingEdit();
    const VLChapterList list = m_chapters->chapters();
    // The first chapter starts at zero and later ones a minute after the last: 00:10:00 is
    // followed by 00:11:00.
    VLTime time = list.empty() ? VLTime::zero() : list.back()->timestamp() + VLTime::make(60000, 1000);
    // A chapter at or past the end would be dropped from the output: the new
    // one goes halfway into what is left, or nowhere with under a second left.
    const VLTime duration = movieDuration();
    // In a movie of 100 s with its last chapter at 90 s, 150 s is too late, so the 10 s left are
    // halved and the new chapter goes to 95 s. Further calls give 97.5, 98.75 and 99.375 s; then
    // 0.625 s is left and nothing more is added.
    if (!list.empty() && duration.isNumeric() && time >= duration) {
        const VLTime last = list.back()->timestamp();
        const VLTime left = duration - last;
        if (left < MinimumRoomBeforeEnd)
            return;
        time = last + VLTime::makeWithSeconds(left.seconds() / 2.0, 1000);
    }
    const QString title = QStringLiteral("%1 %2").arg(chapterWord()).arg(list.size() + 1);
    m_chapters->addChapterWithTimestamp(title, time);
    reloadData();
    // Going from one chapter to two changes whether a selected first row may be removed, without
    // any change of selection to signal it.
    updateRemoveButton();
}

void VLChaptersViewController::remove()
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    // The button's state carries the rule about the first chapter, so checking it here makes the
    // Delete key, which comes in through eventFilter, obey the same rule.
    if (!canEdit() || selected.isEmpty() || !m_removeButton->isEnabled())
        return;
    const int row = selected.first()->row();
    const VLChapterList list = m_chapters->chapters();
    if (row >= int(list.size()))
        return;
    m_chapters->removeChapter(list.at(size_t(row)));
    reloadData();
    const int count = int(m_chapters->chapterCount());
    m_table->clearSelection();
    // The selection stays at the same row, now holding the next chapter, so that repeated removal
    // works down the list. After the last row is removed the new last one is selected: with two
    // chapters, removing row 1 selects row 0, which may then go too.
    if (row < count)
        m_table->selectRow(row);
    else if (count > 0)
        m_table->selectRow(count - 1);
    updateRemoveButton();
}

void VLChaptersViewController::clear()
{
    if (!canEdit())
        return;
    m_chapters->clearChapters();
    reloadData();
    updateRemoveButton();
}

void VLChaptersViewController::addChapterEvery(int minutes)
{
    if (!canEdit() || minutes <= 0)
        return;
    const VLTime duration = movieDuration();
    // Without a known duration there is no end up to which chapters could be made.
    if (!duration.isNumeric())
        return;
    // No chapter is made in the movie's last second: the last one lasts at
    // least that long (a movie of 7200.012 s gets none at 7200 s).
    const VLTime limit = duration > MinimumRoomBeforeEnd ? duration - MinimumRoomBeforeEnd : duration;
    // The interval is passed in seconds, 5 minutes as 300.0. A movie of a second or less keeps its
    // full duration as the limit, since the subtraction would leave nothing or less.
    m_chapters->addChaptersEvery(minutes * 60.0, limit);
    m_chapters->sortChapters();
    reloadData();
}

void VLChaptersViewController::import()
{
    if (!canEdit())
        return;
    // The pane may be gone by the time the chooser answers; the guarded pointer is then null and
    // the choice is ignored.
    QPointer<VLChaptersViewController> self(this);
    VLFileChooser::shared()->chooseFile(window(), tr("Chapter Files"), VLVideo::supportedChapterExtensions(),
                                        [self](const QList<QUrl> &urls) {
                                            if (self && !urls.isEmpty() && urls.first().isLocalFile())
                                                self->importFromFile(urls.first().toLocalFile());
                                        });
}

void VLChaptersViewController::importFromFile(const QString &path)
{
    if (!canEdit())
        return;
    QPointer<VLChaptersViewController> self(this);
    // Weak pointers keep a slow import from holding on to a video or track that the rest of the
    // program has let go.
    const std::weak_ptr<VLVideo> weakVideo = m_video;
    const std::weak_ptr<VLChapterTrack> weakTrack = m_chapters;
    // The file is read into a track of its own; the shown track changes only
    // on the main thread and only when chapters were read.
    QThreadPool::globalInstance()->start([self, weakVideo, weakTrack, path] {
        auto imported = std::make_shared<VLChapterTrack>();
        VLError error;
        // A file that reads without error but holds no chapters counts as a failure, so it cannot
        // empty the shown list.
        const bool ok = imported->importChaptersFromURL(path, &error) && imported->chapterCount() > 0;
        // Posting to the application object runs this part on the main thread. The pane is looked
        // at only there, since it could be deleted at any moment while the worker runs.
        QMetaObject::invokeMethod(qApp, [self, weakVideo, weakTrack, imported, ok, error] {
            // If the pane, the video or the track is gone, the import ends here without a message
            // or importFinished.
            const auto track = weakTrack.lock();
            if (!self || !weakVideo.lock() || !track)
                return;
            if (!ok) {
                // Error code 0 means that reading reported no error, so the cause must be a file
                // without chapters.
                const QString message = error.code() != 0 ? error.localizedDescription()
                                                          : tr("No chapters were found in the file.");
                VLUserPrompt::shared()->presentError(message);
            } else if (self->m_chapters == track && self->canEdit()) {
                // Reached only while the pane still shows the track the import was started for. If
                // another video was selected meanwhile, the chapters read are dropped and not put
                // into the wrong list.
                self->takeChapters(*imported);
            }
            self->updateUI();
            emit self->importFinished(ok);
        });
    });
}

void VLChaptersViewController::search()
{
    if (!canEdit())
        return;
    // Opened anew on every click; it deletes itself when it closes.
    auto *popover = new VLChaptersSearchViewController(this, this);
    popover->showRelativeTo(m_searchButton);
    emit searchRequested(m_searchButton);
}

bool VLChaptersViewController::replaceChapters(const std::shared_ptr<VLChapterTrack> &track)
{
    if (!canEdit() || !track || track->chapterCount() == 0)
        return false;
    // The chapters are copied, so the caller's track stays independent of later edits in the
    // table.
    takeChapters(*track);
    updateUI();
    return true;
}

void VLChaptersViewController::takeChapters(const VLChapterTrack &source)
{
    // Copies made here belong to the main thread, whatever thread read them.
    VLChapterList copies;
    for (const auto &chapter : source.chapters())
        copies.push_back(chapter->copy());
    // The existing track is filled, not exchanged, because the video shares this object and a
    // running import compares against it.
    m_chapters->setChapters(copies);
    // The source may not be in order of time, yet add relies on the last entry being the latest.
    m_chapters->sortChapters();
}
