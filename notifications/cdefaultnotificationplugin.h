#pragma once

#include "plugins/cnotificationplugin.h"

#include <QColor>
#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>

class QLabel;
class QTimeLine;
class QTimer;
class QVBoxLayout;

// One notification of the window, with its icon. Each line hands back a feedback of its
// own, so that a double click tells which notification the operator means.
class CDefaultNotificationLine : public QWidget
{
    Q_OBJECT

public:
    CDefaultNotificationLine(const QString &text, const QPixmap &pixmap, const QString &toolTip,
                             QWidget *parent = nullptr);

    CNotificationFeedback *feedback() const { return m_feedback; }
    QString text() const;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    CNotificationFeedback *m_feedback;
    QLabel *m_lblText;
};

// The built-in pop-up: one window listing the notifications on a background that fades
// back and forth between two colours until the operator clicks it or closes it.
class CDefaultNotificationWindow : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QColor background READ background WRITE setBackground)

public:
    explicit CDefaultNotificationWindow(QWidget *parent = nullptr);
    ~CDefaultNotificationWindow() override;

    // The feedback of the new line.
    CNotificationFeedback *addText(const QString &text, const QPixmap &pixmap, const QString &toolTip = QString());
    void startBlinking();
    bool isBlinking() const;

    QColor background() const { return m_background; }
    void setBackground(const QColor &color);
    int blinkInterval() const { return m_blinkInterval; }
    bool isClosing() const { return m_closing; }
    int rowCount() const { return m_lines.size(); }
    const QList<CDefaultNotificationLine *> &lines() const { return m_lines; }
    const QTimer *blinkTimer() const { return m_blinkTimer; }
    const QTimeLine *backgroundFade() const { return m_fade; }

    static QString labelStyle();
    // A fade between the two colours is painted in this many steps, looked for this often:
    // enough for the eye, and next to nothing of a core.
    static constexpr int fadeSteps = 10;
    static constexpr int fadeTickMs = 60;

public slots:
    // The operator has seen it: the background stands still until something new comes.
    void acknowledge();
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private slots:
    void blink();
    void fadeTo(int step);

private:
    void restoreGeometry();
    void finishClosing();

    QWidget *m_wList;
    QVBoxLayout *m_listLayout;
    QList<CDefaultNotificationLine *> m_lines;
    QTimer *m_blinkTimer;
    QTimeLine *m_fade;
    int m_blinkInterval;
    QColor m_color1;
    QColor m_color2;
    QColor m_background;
    QColor m_fadeFrom;
    QColor m_heading;
    bool m_closing = false;
};

class CDefaultNotificationWindowPlugin : public CNotificationPlugin
{
public:
    CDefaultNotificationWindowPlugin() = default;
    ~CDefaultNotificationWindowPlugin() override;
    CDefaultNotificationWindowPlugin(const CDefaultNotificationWindowPlugin &) = delete;
    CDefaultNotificationWindowPlugin &operator=(const CDefaultNotificationWindowPlugin &) = delete;

    QString name() const override;
    QString description() const override;
    CNotificationFeedback *displayMessage(QWidget *parent, const QString &title, const QString &text,
                                          int secrecy) override;
    CNotificationFeedback *displayWarning(QWidget *parent, const QString &title, const QString &text) override;
    CNotificationFeedback *displayTest(QWidget *parent) override;

    // The open window, if any.
    CDefaultNotificationWindow *window() const;

private:
    CNotificationFeedback *display(QWidget *parent, const QString &text, const QString &pixmapPath,
                                   const QString &toolTip);

    QPointer<CDefaultNotificationWindow> m_window;
};
