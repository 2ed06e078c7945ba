#include "core/global.h"
#include "core/log.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/cpluginsettingspage.h"
#include "settingsui/cchannelssettingswidget.h"
#include "tests/settingspages2/typing.h"
#include "tests/support/testinstallation.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QtTest>

namespace {

// A channel type's page: one line edit, what it was told and what it answers.
class FakePage : public CPluginSettingsPage
{
public:
    FakePage(const QStringList &files, int kind) : m_files(files), m_kind(kind)
    {
        m_edit = new QLineEdit;
        m_edit->setObjectName(QStringLiteral("leFake"));
    }
    // m_edit is a QPointer, so if a parent the edit was put under deletes it first, the pointer is
    // already null here and this delete does nothing.
    ~FakePage() override { delete m_edit; }
    QWidget *widget() override { return m_edit; }
    QString loadData() override
    {
        ++loads;
        return loadError;
    }
    // An empty return means success. Each successful page appends one line with its current text,
    // so pages saved in turn build a single description, for example "Изменен адрес: COM2\n".
    QString saveData(QString *description) override
    {
        if (!saveError.isEmpty())
            return saveError;
        *description += QStringLiteral("Изменен адрес: %1\n").arg(m_edit->text());
        return QString();
    }
    QStringList settingsFiles() const override { return m_files; }
    int changeKind() const override { return m_kind; }
    QString helpAddress() const override { return QString(); }
    void setExtended(bool on) override { extended = on; }
    // textEdited fires only for user input and not for setText, which is why the tests enter text
    // with typeText.
    void setEditedCallback(std::function<void()> edited) override
    {
        QObject::connect(m_edit, &QLineEdit::textEdited, std::move(edited));
    }
    QLineEdit *edit() const { return m_edit; }
    int loads = 0;
    bool extended = false;
    QString loadError;
    QString saveError;

private:
    QPointer<QLineEdit> m_edit;
    QStringList m_files;
    int m_kind;
};

class FakePlugin : public CChannelsPlugin
{
public:
    FakePlugin(const QString &name, FakePage *page) : m_name(name), m_page(page) {}
    // Every fake reports the same channel type, so the pages are told apart only by display name
    // and page object.
    int channelType() const override { return 1; }
    QString displayName() const override { return m_name; }
    QWidget *settingsWidget() override { return nullptr; }
    // A null page is a plug-in without its own settings page; the test below expects the widget to
    // show the per-abonent note for such a plug-in.
    CPluginSettingsPage *settingsPage(QWidget *) override { return m_page; }
    CChannelAbonentSettingsWidget *abonentSettingsWidget(QWidget *) override { return nullptr; }
    bool sameSettings(const QByteArray &, const QByteArray &) const override { return false; }

private:
    QString m_name;
    FakePage *m_page;
};

} // namespace

class TestChannelsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pagesOfThePlugins();
    void saveErrorOfOnePage();
    void noPluginsAtAll();

private:
    static QString logText();
    TestInstallation m_inst;
};

void TestChannelsPage::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
}

QString TestChannelsPage::logText()
{
    QFile f(Global::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestChannelsPage::pagesOfThePlugins()
{
    // The page objects go with the settings page that takes them.
    auto *ip = new FakePage({QStringLiteral("channelIp.conf")}, 0x004);
    auto *com = new FakePage({QStringLiteral("channelCom.conf"), QStringLiteral("channelIp.conf")}, 0);
    FakePlugin ipPlugin(QStringLiteral("IP-сеть"), ip);
    FakePlugin nonePlugin(QStringLiteral("Выделенная линия"), nullptr);
    FakePlugin comPlugin(QStringLiteral("Последовательный порт"), com);

    CChannelsSettingsWidget page({&ipPlugin, &nonePlugin, &comPlugin});
    page.show();
    // There are three plug-ins but only two pages: the null page of nonePlugin is not counted,
    // although it still gets a group box below.
    QCOMPARE(page.pageCount(), 2);
    // A plug-in whose settings are all per abonent is shown as loaded, with where they are.
    QStringList titles;
    for (QGroupBox *group : page.findChildren<QGroupBox *>())
        titles << group->title();
    QCOMPARE(titles, QStringList({QStringLiteral("IP-сеть"), QStringLiteral("Выделенная линия"), QStringLiteral("Последовательный порт")}));
    const QList<QLabel *> notes = page.findChildren<QLabel *>(QStringLiteral("lblPerAbonent"));
    QCOMPARE(notes.size(), 1);
    QVERIFY(notes.first()->isVisible());
    QVERIFY(notes.first()->text().contains(QStringLiteral("на странице \"Абоненты\"")));
    QVERIFY(!page.findChild<QLabel *>(QStringLiteral("lblNoChannels"))->isVisible());
    QVERIFY(ip->edit()->isVisible());
    // channelIp.conf is listed by both pages but appears once, in first-seen order.
    QCOMPARE(page.settings(), QList<QString>({QStringLiteral("channelIp.conf"), QStringLiteral("channelCom.conf")}));
    QCOMPARE(page.changeKindBit(), CSettingsWidget::Channels | CSettingsWidget::Transport);

    QCOMPARE(page.loadData(), QString());
    // A single loadData on the widget reaches each page exactly once.
    QCOMPARE(ip->loads, 1);
    QCOMPARE(com->loads, 1);
    page.clearChanges();

    page.setExtended(true);
    QVERIFY(ip->extended);
    QVERIFY(com->extended);

    // Editing the page created with kind 0 gives only Channels and Unsaved. The next edit, in the
    // page created with a nonzero kind, adds Transport.
    typeText(com->edit(), QStringLiteral("COM2"));
    QCOMPARE(page.changeKind(), CSettingsWidget::Channels | CSettingsWidget::Unsaved);
    typeText(ip->edit(), QStringLiteral("10.0.0.2"));
    QCOMPARE(page.changeKind(), CSettingsWidget::Channels | CSettingsWidget::Transport | CSettingsWidget::Unsaved);
    QCOMPARE(page.saveData(), QString());
    // The description follows plug-in order, with IP first, not the order in which the text was
    // typed.
    QCOMPARE(page.changeDescription(), QStringLiteral("Изменен адрес: 10.0.0.2\nИзменен адрес: COM2\n"));

    com->loadError = QStringLiteral("Файл поврежден");
    // The failing page's text comes back unchanged, and ip->loads reaching 2 shows that the page
    // ahead of it was loaded again on this pass.
    QCOMPARE(page.loadData(), QStringLiteral("Файл поврежден"));
    QCOMPARE(ip->loads, 2);
}

void TestChannelsPage::noPluginsAtAll()
{
    CChannelsSettingsWidget page({});
    page.show();
    auto *none = page.findChild<QLabel *>(QStringLiteral("lblNoChannels"));
    // With an empty plug-in list, the label saying no channel plug-ins are loaded becomes visible.
    QVERIFY(none->isVisible());
    QCOMPARE(none->text(), QStringLiteral("Плагины каналов связи не загружены"));
}

void TestChannelsPage::saveErrorOfOnePage()
{
    auto *ip = new FakePage({}, 0);
    auto *com = new FakePage({}, 0);
    FakePlugin ipPlugin(QStringLiteral("IP-сеть"), ip);
    FakePlugin comPlugin(QStringLiteral("Последовательный порт"), com);
    CChannelsSettingsWidget page({&ipPlugin, &comPlugin});
    ip->saveError = QStringLiteral("Нет доступа к файлу");
    // One failing page makes the whole save fail, and the widget puts its own sentence before the
    // page's message.
    QCOMPARE(page.saveData(), QStringLiteral("Не удалось сохранить настройки каналов. Нет доступа к файлу"));
}

QTEST_MAIN(TestChannelsPage)
#include "tst_channelspage.moc"
