#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

// The lines of the transport's working protocol shown on the main window's protocol page,
// oldest first, never more than the limit. Colours are the page's business: the model only
// tells each line's kind.
class CWorkingProtocolModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Kind { Plain = 0, Warning = 1, Error = 2 };
    enum Roles { KindRole = Qt::UserRole + 1 };

    struct Line
    {
        int kind = Plain;
        QString text;
        bool operator==(const Line &other) const { return kind == other.kind && text == other.text; }
    };

    explicit CWorkingProtocolModel(int limit, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Appends the lines and then drops the oldest beyond the limit.
    void append(const QList<Line> &lines);
    void clear();

    int limit() const { return m_limit; }
    const QList<Line> &lines() const { return m_lines; }

private:
    QList<Line> m_lines;
    int m_limit;
};
