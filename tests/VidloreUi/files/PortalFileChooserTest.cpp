// The desktop's file chooser portal, stood in for on a bus of the test's
// own: a file to attach and a destination folder are asked of it where it
// runs (its dialog is another program's), its answer or cancel is taken,
// and where it does not answer the program's own dialog shows.
#include "PrivateBus.h"
#include "TestSupport.h"

#include "ui/files/VLPortalFileChooser.h"
#include "ui/mainwindow/VLFileChooser.h"
#include "ui/menus/VLDestinationMenu.h"
#include "ui/menus/VLPopUpButton.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Stands in for the portal: records each request and answers it when the
// test says, on the request's handle.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    // `bus`: the connection it is registered on, once it is.
    explicit FakePortal(const QDBusConnection *bus) : m_bus(bus) {}

    int calls = 0;
    QString title;
    QVariantMap options;

    void respond(uint response, const QStringList &uris)
    {
        QDBusMessage signal = QDBusMessage::createSignal(m_handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << QVariantMap{{QStringLiteral("uris"), uris}};
        m_bus->send(signal);
    }

public slots:
    QDBusObjectPath OpenFile(const QString &, const QString &requestTitle, const QVariantMap &requestOptions,
                             const QDBusMessage &message)
    {
        ++calls;
        title = requestTitle;
        options = requestOptions;
        QString sender = message.service();
        sender.remove(0, 1).replace(u'.', u'_');
        m_handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                       .arg(sender, requestOptions.value(QStringLiteral("handle_token")).toString());
        return QDBusObjectPath(m_handle);
    }

private:
    const QDBusConnection *m_bus;
    QString m_handle;
};

QFileDialog *shownDialog(QWidget *window)
{
    for (QFileDialog *dialog : window->findChildren<QFileDialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

class PortalFileChooserTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(m_bus.isValid());
        m_service = m_bus.connect(QStringLiteral("fake-portal"));
        ASSERT_TRUE(m_service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal,
                                             QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_service.registerService(QString::fromLatin1(VLPortalFileChooser::ServiceName)));
        VLPortalFileChooser::setBus(m_bus.connect(QStringLiteral("chooser")));
        m_window.show();
    }
    void TearDown() override { VLPortalFileChooser::setBus(std::nullopt); }

    PrivateBus m_bus;
    QDBusConnection m_service{QString()};
    FakePortal m_portal{&m_service};
    QWidget m_window;
};

// A file to attach: the portal is asked for one file of the kind, and the
// program shows no dialog of its own; its choice and its cancel are taken.
// Without a portal on the bus, the program's dialog shows.
TEST_F(PortalFileChooserTest, AFileToAttachIsAskedOfThePortalWhereItRuns)
{
    struct Case {
        const char *what;
        uint response;
        QStringList uris;
        QList<QUrl> expected;
    };
    const Case cases[] = {
        {"chosen", 0, {QStringLiteral("file:///films/Alpha.srt")}, {QUrl::fromLocalFile(QStringLiteral("/films/Alpha.srt"))}},
        {"cancelled", 1, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int asked = m_portal.calls;
        bool answered = false;
        QList<QUrl> chosen;
        VLFileChooser::shared()->chooseFile(&m_window, QStringLiteral("Subtitle Files"), {QStringLiteral("srt")},
                                            [&](const QList<QUrl> &urls) {
                                                answered = true;
                                                chosen = urls;
                                            });
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the portal to be asked"), [&] { return m_portal.calls > asked; }));
        EXPECT_EQ(m_portal.title, QStringLiteral("Subtitle Files"));
        EXPECT_FALSE(m_portal.options.value(QStringLiteral("multiple")).toBool());
        EXPECT_FALSE(m_portal.options.value(QStringLiteral("directory")).toBool());
        EXPECT_TRUE(m_portal.options.contains(QStringLiteral("filters")));
        EXPECT_FALSE(shownDialog(&m_window)) << "the portal's dialog is the only one";
        vltest::handlePostedEvents();
        EXPECT_FALSE(answered) << "answered once the portal answers";
        m_portal.respond(c.response, c.uris);
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the answer"), [&] { return answered; }));
        EXPECT_EQ(chosen, c.expected);
    }

    ASSERT_TRUE(m_service.unregisterService(QString::fromLatin1(VLPortalFileChooser::ServiceName)));
    bool answered = false;
    VLFileChooser::shared()->chooseFile(&m_window, QStringLiteral("Subtitle Files"), {QStringLiteral("srt")},
                                        [&](const QList<QUrl> &) { answered = true; });
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the program's own dialog"),
                                [&] { return (dialog = shownDialog(&m_window)) != nullptr; }));
    dialog->reject();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the cancel"), [&] { return answered; }));
}

// "Other..." in the destination menu asks the portal for a folder and
// selects the one it answers with.
TEST_F(PortalFileChooserTest, TheDestinationMenuAsksThePortalForAFolder)
{
    const QTemporaryDir folders;
    auto *popUp = new VLPopUpButton(&m_window);
    auto *menu = new VLDestinationMenu();
    menu->setDelegate(popUp);
    popUp->setMenu(menu);
    popUp->setObjectValue(VLMenu::nullObject());
    const int other = popUp->findText(QStringLiteral("Other..."));
    popUp->setCurrentIndex(other);
    emit popUp->activated(other);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the portal to be asked"), [&] { return m_portal.calls == 1; }));
    EXPECT_TRUE(m_portal.options.value(QStringLiteral("directory")).toBool());
    EXPECT_FALSE(shownDialog(&m_window));
    m_portal.respond(0, {QUrl::fromLocalFile(folders.path()).toString()});
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the folder to be selected"), [&] {
        return popUp->selectedObject().toUrl() == QUrl::fromLocalFile(folders.path());
    }));
}

} // namespace

#include "PortalFileChooserTest.moc"
