#pragma once

#include <QWidget>

class CWindowPluginWidget;

// A top-level window hosting one page (journals, settings, a window plug-in). It keeps
// its own geometry in ui.ini under the hosted widget's object name.
class CWidgetWindow : public QWidget
{
    Q_OBJECT

public:
    explicit CWidgetWindow(QWidget *parent = nullptr);
    ~CWidgetWindow() override;

    void setWidget(CWindowPluginWidget *widget, const QPoint &point);
    CWindowPluginWidget *widget() const { return m_widget; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    CWindowPluginWidget *m_widget = nullptr;
};
