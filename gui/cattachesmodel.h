#pragma once

#include "messages/attachentry.h"

#include <QAbstractTableModel>
#include <QDir>
#include <QFileInfoList>
#include <QIcon>
#include <QList>
#include <QStringList>

// The attachments of a message being composed, or of a stored message shown read-only: one
// row per attachment with its name and size; a row whose file is missing or damaged carries
// an error text and a warning icon.
class CAttachesModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The entries and their kinds are those the copy worker and the outgoing message
    // writer work on.
    using Entry = AttachEntry;
    using Kind = AttachEntry::Kind;
    static constexpr Kind NewFile = AttachEntry::NewFile;
    static constexpr Kind StoredFile = AttachEntry::StoredFile;
    static constexpr Kind ResendFile = AttachEntry::ResendFile;
    enum Column { NameColumn = 0, SizeColumn = 1, ColumnCount = 2 };

    explicit CAttachesModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const QList<Entry> &entries() const { return m_entries; }
    void setEntries(const QList<Entry> &entries);
    void clear();
    int count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    QStringList fileNames() const;
    bool contains(const QString &fileName) const;
    // The records for message.info, in the operator's order.
    QList<MessageAttach> attaches() const;

    // Adds the operator's files as kind 0 entries. A file whose name is already in the list
    // is refused: both would be stored under one name and the second would replace the
    // first. So is anything that is not a regular file. Returns the refused paths.
    QStringList addFiles(const QFileInfoList &files);
    // Adds the stored attachments of a message directory as entries of the given kind (1
    // for this message, 2 for resending from it), with their error texts. With skipMissing
    // an attachment whose stored file is gone is left out. Returns the names of the
    // attachments whose stored file is gone.
    QStringList addStored(const CMessage &message, const QDir &messageDir, Kind kind, bool skipMissing = false);
    // The read-only view of a stored message: its attachments as kind 1 entries.
    void setMessage(const CMessage &message, const QDir &messageDir);
    void removeEntries(QList<int> rows);

    // Checks every file again; returns the rows that have an error now.
    QList<int> refreshErrors();

    qint64 totalSize() const;
    // "Вложения - %1 шт. (%2)" for this list.
    QString summaryText() const;
    static QString summaryText(int count, qint64 totalSize);

    // The checks of AttachEntry, for the views that show their answers.
    static QString storedFileError(const QString &path, qint64 storedSize)
    {
        return AttachEntry::storedFileError(path, storedSize);
    }
    static QString missingFileText() { return AttachEntry::missingFileText(); }
    static QString damagedFileText() { return AttachEntry::damagedFileText(); }

private:
    QList<Entry> m_entries;
    mutable QIcon m_warningIcon;
};
