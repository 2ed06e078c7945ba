#pragma once

#include "plugins/cnotificationplugin.h"

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QPointer>

class QPropertyAnimation;
class QTimer;
class QVBoxLayout;

// The built-in pop-up: one window listing the notifications on a background that fades
// back and forth between two colours until the operator closes it.
class CDefaultNotificationWindow : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QColor background READ background WRITE setBackground)

public:
    explicit CDefaultNotificationWindow(QWidget *parent = nullptr);
    ~CDefaultNotificationWindow() override;

    void addText(const QString &text, const QPixmap &pixmap, const QString &toolTip = QString());
    void startBlinking();

    CNotificationFeedback *feedback() const { return m_feedback; }
    QColor background() const { return m_background; }
    void setBackground(const QColor &color);
    int blinkInterval() const { return m_blinkInterval; }
    bool isClosing() const { return m_closing; }
    int rowCount() const;
    const QTimer *blinkTimer() const { return m_blinkTimer; }
    const QPropertyAnimation *backgroundAnimation() const { return m_animation; }

    static QString labelStyle();

public slots:
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private slots:
    void blink();

private:
    void restoreGeometry();
    void finishClosing();

    CNotificationFeedback *m_feedback;
    QWidget *m_wList;
    QVBoxLayout *m_listLayout;
    QTimer *m_blinkTimer;
    QPropertyAnimation *m_animation;
    int m_blinkInterval;
    QColor m_color1;
    QColor m_color2;
    QColor m_background;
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
