// The main window against the transport stand-in: a message sent through the compose dialog
// is delivered, the operator is told in the panel, the transport's task files are handled
// and deleted, a broken one is told once and blocks nothing, and a restart hands nothing
// out again.
#include "abonents/cabonentsmodel.h"
#include "app/cgod.h"
#include "core/applicationclosing.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "ipc/ctransportipc.h"
#include "messages/cmessagesmodel.h"
#include "messages/ctask.h"
#include "notifications/cnotificationswidget.h"
#include "notifications/cnotificationwidget.h"
#include "tests/integration/daemonprocess.h"
#include "tests/support/testinstallation.h"
#include "ui/cnewmessagedialog.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {

void typeText(QWidget *widget, const QString &text)
{
    widget->setFocus();
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QStringList entriesTitled(const QString &title)
{
    QStringList texts;
    for (const CNotificationWidget *entry : CGod::instance()->notificationsWidget()->entries()) {
        if (entry->title() == title)
            texts << entry->text();
    }
    return texts;
}

} // namespace

class TestDeliveryNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void deliveryIsToldOnceAndTasksAreDeleted();

private:
    QString logText() const;
    int tasksLeft() const;
    TestInstallation m_inst;
    std::unique_ptr<DaemonProcess> m_transport;
    QStringList m_boxes;
};

void TestDeliveryNotifications::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/copySleep"), 1}});
    QCoreApplication::setApplicationName(QStringLiteral("tst_deliverynotifications"));
    // Boxes are recorded and answered (a player error on a machine without sound, for one).
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons) {
        m_boxes << title + QStringLiteral(": ") + text;
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });

    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Центр"));
    QVERIFY(book.addAbonent(QStringLiteral("Пункт-1"), DirectConnection, QString(), {}, QStringLiteral("IP")).isValid());
    QCOMPARE(book.saveAbonents(), QString());

    const QJsonObject scenario{{QStringLiteral("events"), QJsonArray()},
                               {QStringLiteral("acknowledgeOutput"),
                                QJsonObject{{QStringLiteral("progressSteps"), 1}, {QStringLiteral("stepMs"), 100}}}};
    const QStringList args = DaemonProcess::scenarioArgs(m_inst, scenario);
    QVERIFY(!args.isEmpty());
    m_transport = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-transportd"), args);
    QVERIFY(m_transport->start());
}

void TestDeliveryNotifications::cleanupTestCase()
{
    if (m_transport)
        m_transport->terminate();
}

QString TestDeliveryNotifications::logText() const
{
    QFile f(Global::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int TestDeliveryNotifications::tasksLeft() const
{
    return Global::toInterfaceDir(0).entryList({QStringLiteral("*.task")}, QDir::Files).size();
}

void TestDeliveryNotifications::deliveryIsToldOnceAndTasksAreDeleted()
{
    // Left by the transport before the start: a file that is no task, then a warning.
    const QString broken = Global::toInterfaceDir(0).absoluteFilePath(QStringLiteral("00000001.task"));
    QDir().mkpath(Global::toInterfaceDir(0).absolutePath());
    QFile f(broken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("no task");
    f.close();
    CTaskWarning warning;
    warning.title = QStringLiteral("Канал IP");
    warning.text = QStringLiteral("Нет связи с узлом Пункт-1");
    QCOMPARE(warning.save(Global::toInterfaceDir(0).absoluteFilePath(QStringLiteral("00000002.task")), false), QString());

    const QString statusTitle = QStringLiteral("Изменен статус исходящего сообщения");
    {
        MainWindow window;
        QSignalSpy connected(CGod::instance()->transportIpc(), &CTransportIpc::connected);
        window.init();
        QVERIFY(!connected.isEmpty() || connected.wait(10000)); // init may already have let it connect

        // The warning is shown and its file deleted; the broken file stays and is told once.
        QTRY_COMPARE_WITH_TIMEOUT(entriesTitled(QStringLiteral("Канал IP")),
                                  QStringList{QStringLiteral("Нет связи с узлом Пункт-1")}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(tasksLeft(), 1, 5000);

        window.findChild<QAction *>(QStringLiteral("actionNewMessage"))->trigger();
        const QList<CNewMessageDialog *> dialogs = window.findChildren<CNewMessageDialog *>();
        QCOMPARE(dialogs.size(), 1);
        CNewMessageDialog *dialog = dialogs.first();
        typeText(dialog->findChild<QLineEdit *>(QStringLiteral("leReceivers")), QStringLiteral("Пункт-1"));
        typeText(dialog->findChild<QLineEdit *>(QStringLiteral("leTitle")), QStringLiteral("Донесение"));
        typeText(dialog->findChild<QPlainTextEdit *>(QStringLiteral("teText")), QStringLiteral("Обстановка спокойная"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("pbnSend")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 20000);

        // Delivered: one entry names the receiver and the status; the status task is gone.
        QTRY_COMPARE_WITH_TIMEOUT(entriesTitled(statusTitle).size(), 1, 20000);
        QCOMPARE(entriesTitled(statusTitle).first(),
                 QStringLiteral("Новый статус 'Доставлено' у получателя 'Пункт-1' в сообщении секретностью 'Не секретно'"));
        QVERIFY(m_transport->waitForLog(QStringLiteral("Записана задача о статусе сообщения"), 5000));
        QTRY_COMPARE_WITH_TIMEOUT(tasksLeft(), 1, 5000);
        QVERIFY(QFile::exists(broken));
        // A scan later the broken file has still been read and told only once.
        QTest::qWait(5500);
        QCOMPARE(logText().count(QStringLiteral("Не удалось загрузить задачу ") + broken), 1);
        QCOMPARE(entriesTitled(statusTitle).size(), 1);
        QCOMPARE(window.close(), true);
    }
    QVERIFY(!CGod::exists());

    // After a restart nothing comes back: the panel starts empty and stays so past a scan.
    Global::setApplicationClosing(false);
    MainWindow window;
    window.init();
    QTRY_VERIFY_WITH_TIMEOUT(logText().count(QStringLiteral("Не удалось загрузить задачу ") + broken) == 2, 10000);
    QTest::qWait(1000);
    QCOMPARE(entriesTitled(statusTitle), QStringList());
    QCOMPARE(entriesTitled(QStringLiteral("Канал IP")), QStringList());
    QCOMPARE(tasksLeft(), 1);
}

QTEST_MAIN(TestDeliveryNotifications)
#include "tst_deliverynotifications.moc"
