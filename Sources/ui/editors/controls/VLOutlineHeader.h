#pragma once

#include <QToolButton>

// A group's header in an outline: its title in bold beside the disclosure
// arrow. A title wider than the header is cut at its end with "…" (a
// track's codec and duration come first); the whole title is the tool tip
// and the accessible name.
class VLOutlineHeader : public QToolButton {
    Q_OBJECT
public:
    explicit VLOutlineHeader(const QString &title, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    // The header's "open" arrow follows its checked state.
    void setOpen(bool open);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitTitle();

    QString m_title;
};
