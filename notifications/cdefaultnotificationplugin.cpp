#include "notifications/cdefaultnotificationplugin.h"

#include "gui/messagebox.h"

#include "core/log.h"
#include "core/settingskeys.h"
#include "notifications/cnotificationfeedback.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int pixmapSize = 24;

QColor colorSetting(const CSetting<QString> &setting)
{
    const QColor color(setting.value());
    return color.isValid() ? color : QColor(setting.defaultValue());
}

QString secrecyPixmapPath(int secrecy)
{
    return QStringLiteral(":/images/secrecyLevel%1.png").arg(qBound(0, secrecy, 3));
}

} // namespace

// --- CDefaultNotificationWindow -----------------------------------------------------------

CDefaultNotificationWindow::CDefaultNotificationWindow(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint),
      m_feedback(new CNotificationFeedback(this))
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CDefaultNotificationWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Уведомления"));

    m_wList = new QWidget;
    m_wList->setObjectName(QStringLiteral("wList"));
    m_listLayout = new QVBoxLayout(m_wList);
    m_listLayout->addStretch(1);
    auto *scrollArea = new QScrollArea;
    scrollArea->setObjectName(QStringLiteral("saList"));
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(m_wList);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scrollArea);

    m_blinkInterval = Keys::defaultNotificationBlinkInterval;
    m_color1 = colorSetting(Keys::defaultNotificationColor1);
    m_color2 = colorSetting(Keys::defaultNotificationColor2);
    m_heading = m_color1;
    setBackground(m_color1);

    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setInterval(m_blinkInterval);
    connect(m_blinkTimer, &QTimer::timeout, this, &CDefaultNotificationWindow::blink);
    m_animation = new QPropertyAnimation(this, "background", this);
    m_animation->setEasingCurve(QEasingCurve::OutSine);
    m_animation->setDuration(m_blinkInterval * 9 / 10);

    resize(420, 240);
    restoreGeometry();
}

CDefaultNotificationWindow::~CDefaultNotificationWindow() = default;

QString CDefaultNotificationWindow::labelStyle()
{
    return QStringLiteral("QLabel { color : black; margin-top: 6px;margin-bottom: 6px;margin-left: 10px;"
                          "margin-right: 10px;font-size: 14pt; }");
}

void CDefaultNotificationWindow::restoreGeometry()
{
    const QSize size = Keys::defaultNotificationSize.value().toSize();
    if (size.isValid() && !size.isEmpty())
        resize(size);
    const QVariant pos = Keys::defaultNotificationPos.value();
    // A position remembered on a screen that is gone would put the window where nobody sees it.
    if (pos.isValid() && QGuiApplication::screenAt(pos.toPoint()))
        move(pos.toPoint());
    Global::keepOnScreen(this);
}

void CDefaultNotificationWindow::addText(const QString &text, const QPixmap &pixmap, const QString &toolTip)
{
    NIRTA_TRACE;
    auto *row = new QWidget(m_wList);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto *lblPixmap = new QLabel(row);
    lblPixmap->setObjectName(QStringLiteral("lblPixmap"));
    lblPixmap->setPixmap(pixmap.scaled(pixmapSize, pixmapSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto *lblText = new QLabel(text, row);
    lblText->setObjectName(QStringLiteral("lblText"));
    lblText->setTextFormat(Qt::PlainText);
    lblText->setWordWrap(true);
    lblText->setStyleSheet(labelStyle());
    lblText->setToolTip(toolTip);
    rowLayout->addWidget(lblPixmap);
    rowLayout->addWidget(lblText, 1);
    m_listLayout->insertWidget(m_listLayout->count() - 1, row);
}

int CDefaultNotificationWindow::rowCount() const
{
    // The last item is the stretch that keeps the rows at the top.
    return m_listLayout->count() - 1;
}

void CDefaultNotificationWindow::setBackground(const QColor &color)
{
    m_background = color;
    setStyleSheet(QStringLiteral("QDialog{background-color: rgb(%1, %2, %3);}")
                      .arg(color.red())
                      .arg(color.green())
                      .arg(color.blue()));
    m_wList->setStyleSheet(QStringLiteral("QWidget{background-color: rgb(%1, %2, %3);}")
                               .arg(color.red())
                               .arg(color.green())
                               .arg(color.blue()));
}

void CDefaultNotificationWindow::startBlinking()
{
    NIRTA_TRACE;
    if (m_blinkTimer->isActive())
        return;
    m_blinkTimer->start();
    blink();
}

void CDefaultNotificationWindow::blink()
{
    m_heading = m_heading == m_color1 ? m_color2 : m_color1;
    m_animation->stop();
    m_animation->setStartValue(m_background);
    m_animation->setEndValue(m_heading);
    m_animation->start();
}

void CDefaultNotificationWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    emit m_feedback->activated();
}

void CDefaultNotificationWindow::closeEvent(QCloseEvent *event)
{
    QDialog::closeEvent(event);
    if (event->isAccepted())
        finishClosing();
}

// Escape and reject() end the dialog without a close event.
void CDefaultNotificationWindow::done(int result)
{
    finishClosing();
    QDialog::done(result);
}

void CDefaultNotificationWindow::finishClosing()
{
    NIRTA_TRACE;
    if (m_closing)
        return;
    m_closing = true;
    m_blinkTimer->stop();
    m_animation->stop();
    emit m_feedback->saveUiSettings(Keys::defaultNotificationPos.key(), pos());
    emit m_feedback->saveUiSettings(Keys::defaultNotificationSize.key(), size());
    emit m_feedback->aboutToClose();
}

// --- CDefaultNotificationWindowPlugin -------------------------------------------------------

CDefaultNotificationWindowPlugin::~CDefaultNotificationWindowPlugin()
{
    delete m_window.data();
}

QString CDefaultNotificationWindowPlugin::name() const
{
    return QStringLiteral("Окно уведомления по умолчанию");
}

QString CDefaultNotificationWindowPlugin::description() const
{
    return QStringLiteral("Окно уведомления с плавно мигающим фоном");
}

CDefaultNotificationWindow *CDefaultNotificationWindowPlugin::window() const
{
    return m_window && !m_window->isClosing() ? m_window.data() : nullptr;
}

CNotificationFeedback *CDefaultNotificationWindowPlugin::display(QWidget *parent, const QString &text,
                                                                 const QString &pixmapPath, const QString &toolTip)
{
    NIRTA_TRACE;
    CDefaultNotificationWindow *w = window();
    if (!w) {
        w = new CDefaultNotificationWindow(parent);
        m_window = w;
    }
    w->addText(text, QPixmap(pixmapPath), toolTip);
    w->show();
    w->raise();
    w->activateWindow();
    w->setFocus();
    w->startBlinking();
    return w->feedback();
}

CNotificationFeedback *CDefaultNotificationWindowPlugin::displayMessage(QWidget *parent, const QString &title,
                                                                        const QString &text, int secrecy)
{
    NIRTA_TRACE;
    return display(parent, text, secrecyPixmapPath(secrecy), title);
}

CNotificationFeedback *CDefaultNotificationWindowPlugin::displayWarning(QWidget *parent, const QString &title,
                                                                        const QString &text)
{
    NIRTA_TRACE;
    return display(parent, text, QStringLiteral(":/images/warning.png"), title);
}

CNotificationFeedback *CDefaultNotificationWindowPlugin::displayTest(QWidget *parent)
{
    NIRTA_TRACE;
    QRandomGenerator *random = QRandomGenerator::global();
    if (random->bounded(3) == 0)
        return display(parent, QStringLiteral("Тестовое уведомление"), QStringLiteral(":/images/warning.png"),
                       QString());
    return display(parent, QStringLiteral("Получено новое сообщение"), secrecyPixmapPath(random->bounded(4)),
                   QString());
}
