#pragma once

#include <QWidget>

class QLabel;

// The status bar's message counts: input messages not viewed and not processed, output and
// transit messages not yet handed over.
class CMessageStatisticsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CMessageStatisticsWidget(QWidget *parent = nullptr);

    QString text() const;

public slots:
    void setStatistics(int unviewed, int unprocessed, int unsendedOutput, int unsendedTransit);

private:
    QLabel *m_lbUnviewed;
    QLabel *m_lbUnprocessed;
    QLabel *m_lbOutput;
    QLabel *m_lbTransit;
};
