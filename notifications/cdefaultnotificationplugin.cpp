/*
 * Provides the built-in notification pop-up: a plugin that keeps one open window, adds each
 * notification to it as a line, and makes it blink. Blinking runs on two clocks. A timer flips the
 * target colour between the two configured colours every blink interval. A time line fades the
 * background from its current colour to that target in fadeSteps steps. A click stops both, and a
 * double click activates a line's feedback. Closing runs once and sends the geometry and
 * aboutToClose through every line's feedback.
 */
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
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollArea>
#include <QTimeLine>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int pixmapSize = 24;

// An invalid colour string in the settings falls back to the setting's default.
QColor colorSetting(const CSetting<QString> &setting)
{
    const QColor color(setting.value());
    return color.isValid() ? color : QColor(setting.defaultValue());
}

// A label that keeps a picture of its text: laying out and drawing the text again for
// every colour of the blinking background behind it is what repainting would cost most.
// The picture is made outside painting (a widget cannot render itself while it paints);
// until then the label paints as usual.
class CCachedLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // The label paints normally while refresh is rendering, and also while the cache is stale: no
    // picture yet, a new size or pixel ratio, or changed text. In that case it queues one refresh
    // for after this paint, and m_refreshPending keeps repeated paints from queueing more.
    // Otherwise the stored picture is drawn as it is.
    void paintEvent(QPaintEvent *event) override
    {
        if (m_rendering || !cacheFits()) {
            QLabel::paintEvent(event);
            if (!m_rendering && !m_refreshPending) {
                m_refreshPending = true;
                QTimer::singleShot(0, this, [this] { refresh(); });
            }
            return;
        }
        QPainter(this).drawPixmap(0, 0, m_cache);
    }

    // Any change event drops the picture, so the next paint takes the normal path and queues a new
    // one.
    void changeEvent(QEvent *event) override
    {
        // Font, palette, style: what the text looks like.
        m_cache = QPixmap();
        QLabel::changeEvent(event);
    }

private:
    bool cacheFits() const
    {
        return !m_cache.isNull() && m_cache.size() == size() * devicePixelRatioF() && m_cachedText == text();
    }

    void refresh()
    {
        // This is cleared first so that a later paint can queue again if the label changes after
        // this render.
        m_refreshPending = false;
        const qreal ratio = devicePixelRatioF();
        QPixmap cache(size() * ratio);
        cache.setDevicePixelRatio(ratio);
        cache.fill(Qt::transparent);
        // With this flag set, the paintEvent that render() calls takes QLabel's own painting into
        // the pixmap and queues nothing.
        m_rendering = true;
        render(&cache, QPoint(), QRegion(), RenderFlags()); // the text alone, no background
        m_rendering = false;
        m_cache = cache;
        m_cachedText = text();
    }

    QPixmap m_cache;
    QString m_cachedText;
    bool m_rendering = false;
    bool m_refreshPending = false;
};

QString secrecyPixmapPath(int secrecy)
{
    // Secrecy values outside 0 to 3 are clamped: 5 gives the level 3 icon and -1 the level 0 icon.
    return QStringLiteral(":/images/secrecyLevel%1.png").arg(qBound(0, secrecy, 3));
}

} // namespace

// --- CDefaultNotificationLine -------------------------------------------------------------

CDefaultNotificationLine::CDefaultNotificationLine(const QString &text, const QPixmap &pixmap, const QString &toolTip,
                                                   QWidget *parent)
    : QWidget(parent), m_feedback(new CNotificationFeedback(this))
{
    setObjectName(QStringLiteral("wLine"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *lblPixmap = new QLabel(this);
    lblPixmap->setObjectName(QStringLiteral("lblPixmap"));
    lblPixmap->setPixmap(pixmap.scaled(pixmapSize, pixmapSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_lblText = new CCachedLabel(text, this);
    m_lblText->setObjectName(QStringLiteral("lblText"));
    // Plain text, so that notification text is never read as markup.
    m_lblText->setTextFormat(Qt::PlainText);
    m_lblText->setWordWrap(true);
    m_lblText->setStyleSheet(CDefaultNotificationWindow::labelStyle());
    m_lblText->setToolTip(toolTip);
    layout->addWidget(lblPixmap);
    layout->addWidget(m_lblText, 1);
}

QString CDefaultNotificationLine::text() const
{
    return m_lblText->text();
}

// Only this line's feedback is activated. The window connects that signal to acknowledge, so a
// double click also stops the blinking.
void CDefaultNotificationLine::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    emit m_feedback->activated();
}

// --- CDefaultNotificationWindow -----------------------------------------------------------

CDefaultNotificationWindow::CDefaultNotificationWindow(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint)
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CDefaultNotificationWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // paintEvent fills the whole window.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QStringLiteral("Уведомления"));

    m_wList = new QWidget;
    m_wList->setObjectName(QStringLiteral("wList"));
    m_listLayout = new QVBoxLayout(m_wList);
    // The stretch stays last so that lines gather at the top; addText inserts above it.
    m_listLayout->addStretch(1);
    auto *scrollArea = new QScrollArea;
    scrollArea->setObjectName(QStringLiteral("saList"));
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(m_wList);
    // The window's own background shows through the list: a change of colour is one
    // repaint, not a new style for every widget in the window. A frame around the list
    // would be drawn anew with every colour, at the cost of the whole list.
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->viewport()->setAutoFillBackground(false);
    m_wList->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scrollArea);

    m_blinkInterval = Keys::defaultNotificationBlinkInterval;
    m_color1 = colorSetting(Keys::defaultNotificationColor1);
    m_color2 = colorSetting(Keys::defaultNotificationColor2);
    // Heading and background both start on the first colour, so the first blink heads toward the
    // second.
    m_heading = m_color1;
    m_background = m_color1;

    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setInterval(m_blinkInterval);
    connect(m_blinkTimer, &QTimer::timeout, this, &CDefaultNotificationWindow::blink);
    // The fade lasts nine tenths of a blink, for example 900 ms of 1000, so it ends before the
    // next blink starts another.
    m_fade = new QTimeLine(m_blinkInterval * 9 / 10, this);
    m_fade->setEasingCurve(QEasingCurve::OutSine);
    m_fade->setUpdateInterval(fadeTickMs);
    // Equal steps of colour rather than equal steps of time: the eased fade spends few
    // repaints where the colour hardly moves.
    m_fade->setFrameRange(0, fadeSteps);
    connect(m_fade, &QTimeLine::frameChanged, this, &CDefaultNotificationWindow::fadeTo);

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

CNotificationFeedback *CDefaultNotificationWindow::addText(const QString &text, const QPixmap &pixmap,
                                                           const QString &toolTip)
{
    NIRTA_TRACE;
    auto *line = new CDefaultNotificationLine(text, pixmap, toolTip, m_wList);
    // Opening a notification is answering it.
    connect(line->feedback(), &CNotificationFeedback::activated, this, &CDefaultNotificationWindow::acknowledge);
    // count() - 1 is the index of the trailing stretch, so the new line goes below the others and
    // above the stretch.
    m_listLayout->insertWidget(m_listLayout->count() - 1, line);
    m_lines << line;
    return line->feedback();
}

void CDefaultNotificationWindow::setBackground(const QColor &color)
{
    if (color == m_background)
        return;
    m_background = color;
    update();
}

void CDefaultNotificationWindow::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Only the exposed area is filled. Qt clears nothing first because of WA_OpaquePaintEvent, so
    // this fill must cover that area.
    painter.fillRect(event->rect(), m_background);
}

void CDefaultNotificationWindow::startBlinking()
{
    NIRTA_TRACE;
    // A window that is already blinking keeps its rhythm when more notifications arrive. A new
    // start flips at once rather than after one interval.
    if (m_blinkTimer->isActive())
        return;
    m_blinkTimer->start();
    blink();
}

bool CDefaultNotificationWindow::isBlinking() const
{
    return m_blinkTimer->isActive();
}

void CDefaultNotificationWindow::acknowledge()
{
    // Both clocks stop; otherwise the next timeout or fade frame would move the colour again.
    m_blinkTimer->stop();
    m_fade->stop();
    m_heading = m_color1;
    setBackground(m_color1);
}

void CDefaultNotificationWindow::blink()
{
    // The target flips, and the fade restarts from the colour now shown. A fade cut short by this
    // blink therefore turns back smoothly instead of jumping.
    m_heading = m_heading == m_color1 ? m_color2 : m_color1;
    m_fade->stop();
    m_fadeFrom = m_background;
    m_fade->start();
}

void CDefaultNotificationWindow::fadeTo(int step)
{
    // Each channel is interpolated in integers from the fade's start colour to the target. For
    // example, 200 toward 100 at step 3 gives 200 + (-100 * 3) / 10 = 170. The result is opaque.
    const auto channel = [step](int from, int to) { return from + (to - from) * step / fadeSteps; };
    setBackground(QColor(channel(m_fadeFrom.red(), m_heading.red()), channel(m_fadeFrom.green(), m_heading.green()),
                         channel(m_fadeFrom.blue(), m_heading.blue())));
}

void CDefaultNotificationWindow::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    acknowledge();
}

// Outside every line: the newest notification, the one that raised the window last.
void CDefaultNotificationWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_lines.isEmpty())
        emit m_lines.last()->feedback()->activated();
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
    // Called before QDialog::done so that the work happens before the dialog ends. m_closing makes
    // any later call return at once.
    finishClosing();
    QDialog::done(result);
}

void CDefaultNotificationWindow::finishClosing()
{
    NIRTA_TRACE;
    if (m_closing)
        return;
    // m_closing is never cleared, so the plugin's window() treats this window as gone and opens a
    // new one for the next notification.
    m_closing = true;
    m_blinkTimer->stop();
    m_fade->stop();
    // Whichever line the engine listens to keeps the geometry and ends its sound.
    for (CDefaultNotificationLine *line : qAsConst(m_lines)) {
        emit line->feedback()->saveUiSettings(Keys::defaultNotificationPos.key(), pos());
        emit line->feedback()->saveUiSettings(Keys::defaultNotificationSize.key(), size());
        emit line->feedback()->aboutToClose();
    }
}

// --- CDefaultNotificationWindowPlugin -------------------------------------------------------

CDefaultNotificationWindowPlugin::~CDefaultNotificationWindowPlugin()
{
    // The QPointer is null once Qt has deleted the window, so only a window that is still alive is
    // deleted here.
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
    // A window that is closing but not yet deleted counts as none, so display creates a fresh one.
    return m_window && !m_window->isClosing() ? m_window.data() : nullptr;
}

CNotificationFeedback *CDefaultNotificationWindowPlugin::display(QWidget *parent, const QString &text,
                                                                 const QString &pixmapPath, const QString &toolTip)
{
    NIRTA_TRACE;
    CDefaultNotificationWindow *w = window();
    if (!w) {
        // The parent of this call owns the window; later calls add to it whatever parent they
        // pass.
        w = new CDefaultNotificationWindow(parent);
        m_window = w;
    }
    CNotificationFeedback *feedback = w->addText(text, QPixmap(pixmapPath), toolTip);
    // Every notification shows, raises and focuses the window, and restarts blinking if it was
    // acknowledged.
    w->show();
    w->raise();
    w->activateWindow();
    w->setFocus();
    w->startBlinking();
    return feedback;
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
    // About one test in three is a warning; the others are message notifications with a random
    // secrecy icon from 0 to 3.
    if (random->bounded(3) == 0)
        return display(parent, QStringLiteral("Тестовое уведомление"), QStringLiteral(":/images/warning.png"),
                       QString());
    return display(parent, QStringLiteral("Получено новое сообщение"), secrecyPixmapPath(random->bounded(4)),
                   QString());
}
