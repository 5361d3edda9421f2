/*
 * Holds the installed prompt in an atomic pointer and falls back to a headless one, built on first
 * need and kept until the process ends. Watches form a stack on each thread through t_watch and
 * m_outer, so an AnswerWait reports to the innermost Watch of its own thread. They must therefore
 * be destroyed in reverse order, on the thread that made them.
 */
#include "VLUserPrompt.h"

#include "VLLogger.h"

#include <QCoreApplication>

#include <atomic>

namespace {
std::atomic<VLUserPrompt *> g_installed{nullptr};
thread_local VLUserPrompt::Watch *t_watch = nullptr;
} // namespace

VLUserPrompt::VLUserPrompt(QObject *parent) : QObject(parent) {}

VLUserPrompt::~VLUserPrompt()
{
    // The slot is cleared only if it still holds this prompt, so destroying an old one leaves its
    // successor installed.
    VLUserPrompt *self = this;
    g_installed.compare_exchange_strong(self, nullptr);
}

VLUserPrompt *VLUserPrompt::shared()
{
    if (VLUserPrompt *prompt = g_installed.load())
        return prompt;
    static VLUserPrompt *headless = [] {
        auto *prompt = new VLUserPrompt();
        // The first call may come from a worker thread, whose event loop may end before this
        // object does.
        if (QCoreApplication *application = QCoreApplication::instance())
            prompt->moveToThread(application->thread());
        return prompt;
    }();
    return headless;
}

void VLUserPrompt::setShared(VLUserPrompt *prompt)
{
    g_installed = prompt;
}

VLUserPrompt::Watch::Watch(std::function<void(const QString &question)> asking)
    : m_asking(std::move(asking)), m_outer(t_watch)
{
    t_watch = this;
}

VLUserPrompt::Watch::~Watch()
{
    t_watch = m_outer;
}

VLUserPrompt::AnswerWait::AnswerWait(const QString &question)
{
    if (t_watch && t_watch->m_asking)
        t_watch->m_asking(question);
}

VLUserPrompt::AnswerWait::~AnswerWait()
{
    if (t_watch && t_watch->m_asking)
        t_watch->m_asking(QString());
}

void VLUserPrompt::presentError(const QString &message)
{
    VLLogError(message);
    emit errorPresented(message);
}

void VLUserPrompt::presentNotice(const QString &message, const QString &key)
{
    Q_UNUSED(key)
    VLLogWarning(message);
    emit errorPresented(message);
}

VLAlertAnswer VLUserPrompt::alert(const VLAlert &alert)
{
    VLAlertAnswer answer;
    // {"OK", "Cancel"} gives 1; {"Yes", "No"} has no match, so the last index, 1, is used; an
    // empty list gives -1.
    answer.button = int(alert.buttons.indexOf(QStringLiteral("Cancel")));
    if (answer.button < 0)
        answer.button = int(alert.buttons.size()) - 1;
    return answer;
}

QString VLUserPrompt::chooseFolder(const QString &message, const QString &suggestedFolder)
{
    Q_UNUSED(message)
    Q_UNUSED(suggestedFolder)
    return {};
}
