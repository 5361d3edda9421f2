#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QMenu;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
class VLChapterTrack;
class VLSelectionHub;
class VLVideo;
struct VLTime;
class QLocale;

// The chapters editor: the chapter list of the first selected video (its own
// chapter track, edited in place) as a table of timestamps and titles, with
// add, remove, clear, a chapter every N minutes, import and the chapter-name
// search. Everything that changes the list first checks that the video may
// still be edited. Main thread only.
class VLChaptersViewController : public QWidget {
    Q_OBJECT
public:
    enum Column { TimestampColumn = 0, TextColumn = 1 };

    explicit VLChaptersViewController(VLSelectionHub *hub, QWidget *parent = nullptr);
    ~VLChaptersViewController() override;

    void updateUI();
    bool editable() const { return m_editable; }
    bool hasChapters() const;
    std::shared_ptr<VLVideo> video() const { return m_video; }
    std::shared_ptr<VLChapterTrack> chapters() const { return m_chapters; }
    QTableWidget *outlineView() const { return m_table; }
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *removeButton() const { return m_removeButton; }
    QToolButton *clearButton() const { return m_clearButton; }
    QToolButton *importButton() const { return m_importButton; }
    QToolButton *searchButton() const { return m_searchButton; }
    QMenu *advancedMenu() const { return m_advancedMenu; }

    void add();
    void remove();
    void clear();
    void addChapterEvery(int minutes);
    void import();
    // Reads the file into a new track and swaps it in only when chapters were
    // read; reports failures and files without chapters.
    void importFromFile(const QString &path);
    // Opens the chapter search beside the search button.
    void search();
    // Replaces the list (the chapter search's choice); false when the video
    // may not be changed or the list is empty.
    bool replaceChapters(const std::shared_ptr<VLChapterTrack> &track);

    // The time of a typed time code "hours:minutes:seconds", with or without
    // a fraction after ".", "," (as subtitle files write it) or the locale's
    // decimal mark; invalid for any other text.
    static VLTime timeFromTypedText(const QString &text, const QLocale &locale);

signals:
    // The chapter search was opened at the sender.
    void searchRequested(QWidget *sender);
    // An import has ended and the list shows its outcome.
    void importFinished(bool imported);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    bool canEdit() const;
    // Writes a cell edit still open into the chapter list.
    void commitPendingEdit();
    void reloadData();
    void updateRemoveButton();
    void cellEdited(QTableWidgetItem *item);
    // The source movie's duration, invalid when it is not known.
    VLTime movieDuration() const;
    void takeChapters(const VLChapterTrack &source);

    VLSelectionHub *m_hub;
    QLabel *m_header;
    QTableWidget *m_table;
    QToolButton *m_addButton;
    QToolButton *m_removeButton;
    QToolButton *m_clearButton;
    QToolButton *m_importButton;
    QToolButton *m_searchButton;
    QToolButton *m_advancedButton;
    QMenu *m_advancedMenu;
    std::shared_ptr<VLVideo> m_video;
    std::shared_ptr<VLChapterTrack> m_chapters;
    bool m_editable = false;
    bool m_reloading = false;
    // The row whose typed time was refused, and why (its cell's tool tip).
    int m_refusedRow = -1;
    QString m_refusal;
};
