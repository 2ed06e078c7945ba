#pragma once

#include "abonents/cabonentsmodel.h"

#include <QList>
#include <QString>
#include <QStringList>

// The address book as the transport routes by it: who this station is, which stations a
// receiver stands for, and through which directly reached station (and its host and port)
// each station is reached. Read anew whenever the operator changes the book.
class CStationBook
{
public:
    // How a station is reached; why is set instead when it cannot be.
    struct Route
    {
        QString hop;     // name key of the directly reached station the message goes to
        QString hopName;
        QString host;
        quint16 port = 0;
        QString why;
    };
    // A correspondent reached directly over the IP channel: one entry of the channel. A
    // link without a fingerprint stays in the channel (the operator sees it and is told
    // what is missing), but no connection is made or taken with it.
    struct Link
    {
        QString key;
        QString name;
        QString host;
        quint16 port = 0;
        QByteArray fingerprint; // SHA-256 of the station's certificate, or empty
    };

    QString load();
    // For tests: a book built in memory.
    void setBook(const CAbonentsModel &book);

    QString ownName() const { return m_book.ownAbonentName(); }
    QString ownKey() const { return m_book.ownAbonentKey(); }
    QString nameOf(const QString &key) const;
    // The stations an abonent or a group stands for (a group's members that are abonents of
    // the book, the own station left out); empty for an unknown key.
    QStringList stationsOf(const QString &receiverKey) const;
    Route route(const QString &stationKey) const;
    QList<Link> links() const { return m_links; }
    // The link of a directly reached station, or nullptr.
    const Link *link(const QString &key) const;

private:
    void buildLinks();

    CAbonentsModel m_book;
    QList<Link> m_links;
};
