#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

class QWidget;

// Shows pages of the operator's manual in the external help viewer (Qt Assistant), driven
// through its remote-control input. The viewer is started on the first request and kept
// running; later requests only turn its page. One instance is meant to exist: the
// controller owns it.
class CHelp : public QObject
{
    Q_OBJECT

public:
    explicit CHelp(QWidget *parentWidget = nullptr, QObject *parent = nullptr);
    ~CHelp() override;

    // The instance made last, or null.
    static CHelp *current();

    // The window its boxes belong to.
    void setParentWidget(QWidget *widget) { m_parentWidget = widget; }

    // `assistant` of the application directory when present, else the one on PATH.
    static QString defaultViewerProgram();
    // Another viewer program (tests hand a stand-in).
    void setViewerProgram(const QString &program) { m_program = program; }
    QString viewerProgram() const { return m_program; }
    QStringList viewerArguments() const;
    // The viewer's cache of the collection, which it writes beside the user's data.
    static QString cacheFile();

    bool isViewerRunning() const { return m_process.state() != QProcess::NotRunning; }

public slots:
    void showHelpSlot(const QString &url);

private:
    bool startViewer();
    void sendSource(const QString &url);
    void checkStarted(const QString &url);
    void keepErrorOutput();

    static CHelp *s_current;

    QProcess m_process;
    QPointer<QWidget> m_parentWidget;
    QString m_program;
    QByteArray m_errorOutput;
    // Counts the starts, so that the check of an earlier start does not act on a later one.
    int m_start = 0;
};
