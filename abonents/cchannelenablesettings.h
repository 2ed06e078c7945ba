#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Which transport channels the operator switched on or off (channels.conf). A channel the
// file does not name counts as enabled, so a new channel of the transport works at once.
class CChannelEnableSettings
{
public:
    static constexpr qint32 fileVersion = 2;

    // A missing file is no error and leaves the map empty; so does every error.
    QString load();
    QString save() const;

    bool isEnabled(int channelId) const { return m_enabled.value(channelId, true); }
    void setEnabled(int channelId, bool enabled) { m_enabled.insert(channelId, enabled); }
    const QMap<int, bool> &channels() const { return m_enabled; }
    void clear() { m_enabled.clear(); }

    QByteArray payload() const;
    // Fills the map from an uncompressed payload; on an error the map is left empty.
    QString readPayload(const QByteArray &payload);

private:
    QMap<int, bool> m_enabled; // ordered by id, as the file stores them
};
