#pragma once

#include "plugins/cwindowplugin.h"

class QPushButton;
class QTabWidget;
class QTreeView;
class CControlModel;
class CWindowContext;

// The "Контроль" window's page: the outgoing copies waiting to go, with why and for how
// long, and the deadlines to keep. A message opens with Enter or a double click; a waiting
// copy's station can be pinged, and the channels page is one click away.
class CControlWidget : public CWindowPluginWidget
{
    Q_OBJECT

public:
    enum Tab { WaitingTab = 0, DeadlinesTab = 1 };

    explicit CControlWidget(CWindowContext *context, QWidget *parent = nullptr);

    void showTab(Tab tab);
    CControlModel *waitingModel() const { return m_waiting; }
    CControlModel *deadlinesModel() const { return m_deadlines; }
    QTreeView *view(Tab tab) const;

signals:
    void openMessage(const QString &messageId);
    void showChannels();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeView *makeView(CControlModel *model);
    QTreeView *currentView() const;
    void openCurrent();
    void pingCurrent();
    void updateButtons();

    CWindowContext *m_context;
    CControlModel *m_waiting;
    CControlModel *m_deadlines;
    QTabWidget *m_tabs;
    QPushButton *m_pbnOpen;
    QPushButton *m_pbnPing;
    QPushButton *m_pbnChannels;
};
