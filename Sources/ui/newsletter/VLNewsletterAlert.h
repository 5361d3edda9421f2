#pragma once

#include "core/application/VLNewsletter.h"

#include <QDialog>

class QLineEdit;

// The newsletter question: "Welcome to Vidlore!" with an address field and
// the buttons "Join", "Later" (Escape) and "Don't ask again".
class VLNewsletterAlert : public QDialog {
    Q_OBJECT

public:
    explicit VLNewsletterAlert(const QString &prefilledAddress, QWidget *parent = nullptr);

    VLNewsletter::Answer answer() const { return m_answer; }

    // Shows the question modally and answers what the user chose.
    static VLNewsletter::Answer ask(const QString &prefilledAddress);

private:
    void choose(VLNewsletter::Choice choice);

    QLineEdit *m_address;
    VLNewsletter::Answer m_answer;
};
