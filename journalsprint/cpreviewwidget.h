#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// One rendered page, scaled to fit, on the rendering's background.
class CPreviewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CPreviewWidget(QWidget *parent = nullptr);

    void setPage(const QImage &page);
    // Loads a rendered page file; an unreadable one leaves the widget empty.
    bool loadPage(const QString &path);
    void clear();
    const QImage &page() const { return m_page; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_page;
    QColor m_background;
};
