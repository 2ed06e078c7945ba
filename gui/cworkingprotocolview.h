#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

class CWorkingProtocolModel;
class QTextEdit;

// Draws the working protocol model into the protocol page's text field as the model
// changes: lines are added and dropped in place rather than the text being set again, so
// the operator's selection moves along with its lines and a view scrolled back stays where
// the operator left it; a view at the end follows the new lines.
class CWorkingProtocolView : public QObject
{
    Q_OBJECT

public:
    CWorkingProtocolView(CWorkingProtocolModel *model, QTextEdit *edit, const QColor &warning, const QColor &error,
                         QObject *parent = nullptr);

    // The colours of "Details/protocolWarningColor" and "Details/protocolErrorColor"; an
    // unreadable colour text gives the default.
    static QColor warningColor();
    static QColor errorColor();

private:
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void redrawAll();
    bool atEnd() const;
    void followEnd(bool wasAtEnd);

    CWorkingProtocolModel *m_model;
    QPointer<QTextEdit> m_edit;
    QColor m_warning;
    QColor m_error;
};
