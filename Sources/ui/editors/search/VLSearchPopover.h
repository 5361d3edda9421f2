#pragma once

#include "ui/editors/search/VLPopover.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class VLMenu;
class VLPopUpButton;

// What the search popovers share: a search field ("Search") with room for
// more controls beside it, a progress bar shown while results are fetched, a
// read-only table of results ("Results") chosen by OK or a double click, and
// Cancel. Subclasses search and choose. Main thread only.
class VLSearchPopover : public VLPopover {
    Q_OBJECT
public:
    QLineEdit *searchTerm() const { return m_searchTerm; }
    QTableWidget *tableView() const { return m_tableView; }
    QPushButton *okButton() const { return m_okButton; }
    // Why a search found nothing, shown in place of the results.
    QLabel *failureText() const { return m_failureText; }

    // Searches the field's text (the field's Return).
    virtual void updateFilter() = 0;
    // Takes the selected result (OK, a double click).
    virtual void ok() = 0;
    // Forgets what was found and searches again.
    virtual void clearResults() { updateFilter(); }

protected:
    VLSearchPopover(const QString &accessibleName, const QStringList &columns, QWidget *parent);

    // A control beside the search field.
    void addSearchControl(QWidget *control);
    // A language pop-up over the menu (choosing searches) and a "Search
    // Again" button (clearResults) beside the search field.
    VLPopUpButton *addLanguageControls(VLMenu *languages);
    void showProgress(bool visible);
    // A search that could not run: its text replaces the results; "" shows
    // the results again.
    void showFailure(const QString &message);
    // The selected row, or -1.
    int selectedRow() const;
    // Replaces the rows; each row's first text carries the tool tip given.
    void setRows(const QList<QStringList> &rows, const QStringList &toolTips = {});
    // OK is enabled while a row is selected that canChoose accepts.
    void updateOkButton();
    virtual bool canChoose(int row) const;

private:
    QLineEdit *m_searchTerm;
    QHBoxLayout *m_searchControls;
    QProgressBar *m_progress;
    QTableWidget *m_tableView;
    QLabel *m_failureText;
    QPushButton *m_okButton;
};
