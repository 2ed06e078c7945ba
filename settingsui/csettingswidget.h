#pragma once

#include <QList>
#include <QString>
#include <QWidget>

// A page of the settings window. The window loads it when it is selected, saves it on
// Apply or OK, journals what the page says it changed and then does what the page's
// change-kind bits ask (reload a store, tell the transport). A page edits copies of the
// stores it shows; nothing reaches a file before saveData().
class CSettingsWidget : public QWidget
{
    Q_OBJECT

public:
    // What a saved page changed; the window acts on each bit after a successful save.
    enum ChangeKind {
        Unsaved = 0x001,       // the operator edited the page: its description is journalled
        Transport = 0x004,     // the transport re-reads its settings
        Abonents = 0x008,      // the address book
        Secrecy = 0x010,       // the secrecy levels
        General = 0x020,       // generalSettings.ini
        Channels = 0x040,      // the channels' settings
        Notifications = 0x080, // notifications.conf
        AutoDeletion = 0x200,  // autoDeletion.conf
        Titles = 0x400,        // titles.conf
    };

    explicit CSettingsWidget(QWidget *parent = nullptr);

    // Reads the page's files into its controls; an error text, empty on success.
    virtual QString loadData() = 0;
    // Writes the edits, describing each change with describeChange(); an error text, empty on
    // success. The page stays unsaved on failure.
    virtual QString saveData() = 0;
    // Whether the page is listed without the window's extended view.
    virtual bool shownInSimpleView() const { return true; }
    virtual QString helpAddress() const = 0;
    // The page's settings files, relative to the settings directory (export and import).
    virtual QList<QString> settings() const = 0;
    // The page's own change-kind bit (or bits).
    virtual int changeKindBit() const = 0;
    virtual int flags() const { return 0; }
    // The window's extended flag changed; pages with extended fields show or hide them.
    virtual void onExtendedFlagChanged() {}

    bool isExtended() const { return m_extended; }
    void setExtended(bool extended);

    int changeKind() const { return m_changeKind; }
    QString changeDescription() const { return m_description; }
    bool hasUnsavedData() const { return m_changeKind & Unsaved; }
    // After a save (or a load that discards the edits): no change, no description.
    void clearChanges();

signals:
    void unsavedDataChanged(bool unsavedFlag);

protected:
    // An edit: the page's bits and Unsaved; the first one announces unsaved data.
    void setChanged(int bits);
    // Marks an edit with the page's own bit.
    void setChanged() { setChanged(changeKindBit()); }
    // One line of the change description; the line feed is added when missing.
    void describeChange(const QString &line);
    // A store file that could not be read is never written over: after a failed load the
    // page's fields are locked and saving is refused until a load succeeds.
    void rememberLoad(const QString &error);
    // Why the page may not be saved now, or empty.
    QString refusalToSave() const;

private:
    int m_changeKind = 0;
    QString m_description;
    bool m_extended = false;
    QString m_loadError;
};
