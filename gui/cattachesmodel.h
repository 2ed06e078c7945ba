#pragma once

#include "messages/cmessage.h"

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
    enum Kind {
        NewFile = 0,    // a file of the operator's, still to be compressed into the message
        StoredFile = 1, // already stored in this message directory
        ResendFile = 2, // stored in another message, copied over unchanged
    };
    enum Column { NameColumn = 0, SizeColumn = 1, ColumnCount = 2 };

    struct Entry
    {
        MessageAttach attach;
        // The file the entry's content comes from: the operator's file for kind 0, the
        // stored file (in this or the other message directory) for kinds 1 and 2.
        QString sourcePath;
        int kind = NewFile;
        QString error; // empty when the file is there and sound
    };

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

    // What is wrong with a stored file: "Файл не найден" or "Файл изменен либо поврежден";
    // empty when it is there with the recorded stored size.
    static QString storedFileError(const QString &path, qint64 storedSize);
    static QString missingFileText();
    static QString damagedFileText();

private:
    QString entryError(const Entry &entry) const;

    QList<Entry> m_entries;
    mutable QIcon m_warningIcon;
};
