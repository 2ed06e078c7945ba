// The built manual: every help address the program opens (found in its sources) and every
// page the manual promises is in the collection, with its anchor; links between pages lead
// somewhere.
#include <QCoreApplication>
#include <QDirIterator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEngineCore>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

// The prefix of every help address: addressExists_data adds it to the manualPages names and strips
// it again to name its rows.
const QString ns = QStringLiteral("qthelp://nirta/help/");

// Pages the manual has whether or not the code names them yet.
const QStringList manualPages = {
    QStringLiteral("nirta.html"),         QStringLiteral("uiMainWindow.html"),  QStringLiteral("contacts.html"),
    QStringLiteral("uiWinNewMessage.html"), QStringLiteral("uiViewMessage.html"), QStringLiteral("uiSettings.html"),
    QStringLiteral("messages.html"),      QStringLiteral("notifications.html"), QStringLiteral("abonents.html"),
    QStringLiteral("channels.html"),      QStringLiteral("journals.html"),      QStringLiteral("statistics.html"),
    QStringLiteral("printing.html"),
};

// The program's own sources: not the tests, which name made-up pages.
QStringList addressesInSources()
{
    // captured(0) keeps the optional #fragment, so uiSettings.html#groups and
    // uiSettings.html#other count as separate addresses.
    const QRegularExpression re(QStringLiteral("qthelp://nirta/help/[A-Za-z0-9_./-]+(#[A-Za-z0-9_-]+)?"));
    // The top-level source folders, each searched recursively. An address in a folder missing from
    // this list is not checked.
    const QStringList folders = {QStringLiteral("app"),        QStringLiteral("ui"),           QStringLiteral("gui"),
                                 QStringLiteral("core"),       QStringLiteral("settingsui"),   QStringLiteral("notifications"),
                                 QStringLiteral("plugins"),    QStringLiteral("journalsui"),   QStringLiteral("journalsprint"),
                                 QStringLiteral("abonents"),   QStringLiteral("messages"),     QStringLiteral("journals"),
                                 QStringLiteral("settings"),   QStringLiteral("ipc"),          QStringLiteral("daemons")};
    // A set, so an address named in several files is kept once.
    QSet<QString> found;
    for (const QString &folder : folders) {
        QDirIterator it(QStringLiteral(NIRTA_SOURCE_DIR "/") + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h"),
                                                                        QStringLiteral("*.ui")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // A file that cannot be opened is skipped without failing the scan.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            auto matches = re.globalMatch(text);
            while (matches.hasNext())
                found.insert(matches.next().captured(0));
        }
    }
    // Sorted so the result has a stable order from run to run.
    QStringList list = found.values();
    list.sort();
    return list;
}

} // namespace

class TestHelpCollection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sourcesAreScanned();
    void addressExists_data();
    void addressExists();
    void linksLeadSomewhere();

private:
    // QHelpEngineCore::fileData returns an empty array for a missing file.
    QByteArray page(const QUrl &url) const { return m_engine->fileData(url); }

    QTemporaryDir m_dir;
    // Parented to the test object, which deletes it.
    QHelpEngineCore *m_engine = nullptr;
};

void TestHelpCollection::initTestCase()
{
    // A copy of the build's collection and documentation, moved elsewhere: the engine
    // touches nothing of the build, and an installation may be moved with its bin folder.
    QVERIFY(m_dir.isValid());
    // The folder of HELP_COLLECTION must hold both help.qhc and nirta.qch.
    const QFileInfo built(QStringLiteral(HELP_COLLECTION));
    for (const QString &name : {QStringLiteral("help.qhc"), QStringLiteral("nirta.qch")})
        QVERIFY2(QFile::copy(built.absoluteDir().absoluteFilePath(name), m_dir.filePath(name)), qPrintable(name));
    m_engine = new QHelpEngineCore(m_dir.filePath(QStringLiteral("help.qhc")), this);
    // Every query below needs setupData() to have succeeded; on failure the engine's error text is
    // shown.
    QVERIFY2(m_engine->setupData(), qPrintable(m_engine->error()));
    QVERIFY(m_engine->registeredDocumentations().contains(QStringLiteral("nirta")));
}

void TestHelpCollection::sourcesAreScanned()
{
    // Addresses the program is known to open: if the scan misses these, it finds nothing.
    const QStringList found = addressesInSources();
    for (const QString &known : {QStringLiteral("qthelp://nirta/help/uiWinNewMessage.html"),
                                 QStringLiteral("qthelp://nirta/help/uiViewMessage.html"),
                                 QStringLiteral("qthelp://nirta/help/uiMainWindow.html"),
                                 QStringLiteral("qthelp://nirta/help/uiSettings.html#groups"),
                                 QStringLiteral("qthelp://nirta/help/uiSettings.html#other")})
        QVERIFY2(found.contains(known), qPrintable(known));
}

void TestHelpCollection::addressExists_data()
{
    QTest::addColumn<QString>("address");
    // Merges scanned addresses with the manual's own pages, so a page named in both gives one row.
    QSet<QString> all;
    for (const QString &address : addressesInSources())
        all.insert(address);
    for (const QString &name : manualPages)
        all.insert(ns + name);
    QStringList sorted = all.values();
    sorted.sort();
    // Rows are named without the prefix, for example "uiSettings.html#groups".
    for (const QString &address : qAsConst(sorted))
        QTest::newRow(qPrintable(address.mid(ns.size()))) << address;
}

void TestHelpCollection::addressExists()
{
    QFETCH(QString, address);
    const QUrl url(address);
    QUrl file = url;
    // findFile looks up files, not anchors, so the fragment is dropped here and checked separately
    // below.
    file.setFragment(QString());
    QVERIFY2(m_engine->findFile(file).isValid(), qPrintable(address));
    const QString html = QString::fromUtf8(page(file));
    QVERIFY(html.contains(QStringLiteral("<title>")));
    // A page of the manual is in Russian and names its program.
    QVERIFY(html.contains(QStringLiteral("Нирта-В")));
    // A fragment such as "groups" requires id="groups" somewhere in the page.
    if (url.hasFragment())
        QVERIFY2(html.contains(QStringLiteral("id=\"%1\"").arg(url.fragment())), qPrintable(url.fragment()));
}

void TestHelpCollection::linksLeadSomewhere()
{
    // Matches only relative .html links: anything containing ':' (a scheme) or starting with '#'
    // is excluded. For href="uiSettings.html#groups", group 1 is "uiSettings.html" and group 3 is
    // "groups".
    const QRegularExpression href(QStringLiteral("href=\"([^\"#:]+\\.html)(#([^\"]+))?\""));
    // Every html file of the nirta namespace; the empty filter string applies no attribute filter.
    const QList<QUrl> files = m_engine->files(QStringLiteral("nirta"), QString(), QStringLiteral("html"));
    QVERIFY(files.size() >= manualPages.size());
    int links = 0;
    for (const QUrl &from : files) {
        auto matches = href.globalMatch(QString::fromUtf8(page(from)));
        while (matches.hasNext()) {
            const auto m = matches.next();
            // Resolved against the linking page, so a sibling name becomes a full qthelp address
            // in the same folder.
            const QUrl to = from.resolved(QUrl(m.captured(1)));
            QVERIFY2(m_engine->findFile(to).isValid(), qPrintable(from.toString() + " -> " + to.toString()));
            if (!m.captured(3).isEmpty())
                QVERIFY2(QString::fromUtf8(page(to)).contains(QStringLiteral("id=\"%1\"").arg(m.captured(3))),
                         qPrintable(from.toString() + " -> " + m.captured(0)));
            ++links;
        }
    }
    // Fails if the pattern matched nothing at all, which would make the loop prove nothing.
    QVERIFY(links > 0);
}

QTEST_MAIN(TestHelpCollection)
#include "tst_helpcollection.moc"
