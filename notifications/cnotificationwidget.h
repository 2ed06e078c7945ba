#pragma once

#include <QFrame>
#include <QString>

class QAction;
class QLabel;
class QMenu;
class QToolButton;
class CNotificationFeedback;

// One entry of the notifications panel: a type icon, a title, a text in bold while unread,
// and a small menu. The entry only reports what the operator asks for; the panel decides.
class CNotificationWidget : public QFrame
{
    Q_OBJECT

public:
    enum Type {
        Warning = 0,
        InputMessage = 1,
        LowFreeSpace = 2,
        UiSettingsError = 3,
        OutputMessageStatus = 4,
        InputDeadline = 5,
        OutputDeadline = 6,
        AutoDeletion = 7,
    };
    Q_ENUM(Type)

    CNotificationWidget(Type type, const QString &title, const QString &text, const QString &messageId,
                        QWidget *parent = nullptr);

    Type type() const { return m_type; }
    QString title() const { return m_title; }
    QString text() const { return m_text; }
    void setText(const QString &text);
    QString messageId() const { return m_messageId; }
    bool canGoToMessage() const { return m_canGoToMessage; }
    bool isViewed() const { return m_viewed; }
    CNotificationFeedback *feedback() const { return m_feedback; }
    QMenu *menu() const { return m_menu; }

    static QString iconPath(Type type);
    // Warnings lead to a message only when they name one.
    static bool typeCanGoToMessage(Type type, const QString &messageId);

signals:
    void viewedChanged(bool viewed);
    void removeMe();
    void activated(QString messageId);
    void removeAll(int type);

public slots:
    void viewed();
    void notViewed();
    void activate();
    void removeSame();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private slots:
    void showMenu(const QPoint &pos);

private:
    void createMenu();
    void applyViewedState();

    Type m_type;
    QString m_title;
    QString m_text;
    QString m_messageId;
    bool m_canGoToMessage;
    bool m_viewed = false;
    CNotificationFeedback *m_feedback;

    QLabel *m_lblIcon;
    QLabel *m_lblTitle;
    QLabel *m_lblText;
    QToolButton *m_tbnMenu;
    QToolButton *m_tbnClose;
    QMenu *m_menu = nullptr;
    QAction *m_actRemove = nullptr;
    QAction *m_actRemoveSame = nullptr;
    QAction *m_actViewed = nullptr;
    QAction *m_actNotViewed = nullptr;
    QAction *m_actGoTo = nullptr;
};
