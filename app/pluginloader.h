#pragma once

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QLibrary;

// One loaded plug-in: its library (none for a built-in one) and the object it created.
struct LoadedPlugin
{
    QLibrary *library = nullptr;
    void *object = nullptr;
    QString identity;
};

// Everything that differs between the kinds of plug-ins: where they live, which API
// version they must report, how they are identified and the texts of each failure.
struct PluginKind
{
    QDir dir;
    int apiVersion = 0;
    QString category;
    bool loadErrorWithReason = false; // the load failure text carries the library's error as %2
    QString loadFailedLog;            // %1 path [, %2 reason]
    QString loadFailedTitle;          // notifications panel title
    QString loadFailedText;           // %1 path
    QString noApiVersion;             // %1 path
    QString wrongApiVersion;          // %1 path, %2 received, %3 expected
    QString noInstanceFunction;       // %1 path
    QString noObject;                 // %1 path
    QString duplicate;                // %1 identity, %2 path
    QString summary;                  // %1 count, %2 identities
    QString noDeleteInstance;         // %1 file name, when the plug-in is given back at exit
    // The identity used for the duplicate check (a name, or a channel type as text).
    std::function<QString(void *object)> identity;
    // An extra check after the duplicate check; returns the log line of a failure.
    std::function<QString(void *object, const QString &path)> extraCheck;
    // Tells the operator about a library that cannot be loaded.
    std::function<void(const QString &title, const QString &text)> warn;
};

// Loads every library of the kind's directory in listing order; identities already in
// `taken` (a built-in plug-in) count as loaded and appear in the summary line. Each
// failure is logged and skipped.
QList<LoadedPlugin> loadPlugins(const PluginKind &kind, QStringList taken = QStringList());

// Hands a plug-in object back to its library's deleteInstance; false when the library
// does not export it.
bool deletePluginInstance(QLibrary *library, void *object);

// The library files of a plug-in directory, links resolved, each once, in listing order.
QStringList pluginFiles(const QDir &dir);
