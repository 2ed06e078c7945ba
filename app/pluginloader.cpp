/*
 * Loads shared-library plug-ins of one kind from a directory. pluginFiles lists the .so files with
 * links resolved and duplicates dropped. loadPlugins then loads each file and compares its
 * exported apiVersion with the kind's. It takes the object from instance() and rejects an identity
 * that is already taken or an object that fails the extra check. The rest are recorded and
 * returned to the caller, who then owns both the library and the object.
 */
#include "app/pluginloader.h"

#include "core/log.h"
#include "plugins/pluginexport.h"

#include <QFileInfo>
#include <QLibrary>

QStringList pluginFiles(const QDir &dir)
{
    QStringList paths;
    // Only names ending exactly in .so match, so a name like libx.so.1 does not. A link counts as
    // a file when its target is a file.
    const QFileInfoList entries =
        dir.entryInfoList(QStringList() << QStringLiteral("*.so"), QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Both branches give absolute paths. A link and its target in the same directory therefore
        // reduce to one entry; for example, a.so pointing to b.so, plus b.so itself, give b.so
        // once.
        const QString path = entry.isSymLink() ? entry.symLinkTarget() : entry.absoluteFilePath();
        if (!paths.contains(path, Qt::CaseSensitive))
            paths.append(path);
    }
    return paths;
}

bool deletePluginInstance(QLibrary *library, void *object)
{
    // When deleteInstance is not exported, this returns false without freeing anything, so the
    // object stays allocated.
    auto deleteInstance = reinterpret_cast<PluginApi::DeleteInstanceFunction>(library->resolve("deleteInstance"));
    if (!deleteInstance)
        return false;
    deleteInstance(object);
    return true;
}

QList<LoadedPlugin> loadPlugins(const PluginKind &kind, QStringList taken)
{
    NIRTA_TRACE;
    QList<LoadedPlugin> loaded;
    for (const QString &path : pluginFiles(kind.dir)) {
        QLibrary *library = new QLibrary(path);
        if (!library->load()) {
            // The path always fills %1. The library's error fills %2 only for kinds whose text
            // carries that placeholder.
            const QString text = kind.loadErrorWithReason ? kind.loadFailedLog.arg(path, library->errorString())
                                                          : kind.loadFailedLog.arg(path);
            Global::log(kind.category, text);
            if (kind.warn)
                kind.warn(kind.loadFailedTitle, kind.loadFailedText.arg(path));
            delete library;
            continue;
        }
        auto apiVersion = reinterpret_cast<PluginApi::ApiVersionFunction>(library->resolve("apiVersion"));
        if (!apiVersion) {
            Global::log(kind.category, kind.noApiVersion.arg(path));
            library->unload();
            delete library;
            continue;
        }
        const int version = apiVersion();
        if (version != kind.apiVersion) {
            // Each chained arg fills the lowest remaining placeholder: the path goes into %1, the
            // reported version into %2, and the expected version into %3.
            Global::log(kind.category, kind.wrongApiVersion.arg(path).arg(version).arg(kind.apiVersion));
            library->unload();
            delete library;
            continue;
        }
        auto instance = reinterpret_cast<PluginApi::InstanceFunction>(library->resolve("instance"));
        if (!instance) {
            Global::log(kind.category, kind.noInstanceFunction.arg(path));
            delete library;
            continue;
        }
        void *object = instance();
        if (!object) {
            Global::log(kind.category, kind.noObject.arg(path));
            delete library;
            continue;
        }
        const QString identity = kind.identity(object);
        // The comparison is exact and case-sensitive. It covers both the identities the caller
        // passed and the plug-ins accepted earlier in this loop, since each accepted one is
        // appended to this local copy.
        if (taken.contains(identity, Qt::CaseSensitive)) {
            Global::log(kind.category, kind.duplicate.arg(identity, path));
            deletePluginInstance(library, object);
            delete library;
            continue;
        }
        if (kind.extraCheck) {
            const QString failure = kind.extraCheck(object, path);
            if (!failure.isEmpty()) {
                Global::log(kind.category, failure);
                // The object is of no use; give it back rather than leak it.
                deletePluginInstance(library, object);
                delete library;
                continue;
            }
        }
        taken.append(identity);
        loaded.append({library, object, identity});
        // initDebug is optional. When it is exported, it gets the log sink only after the plug-in
        // has been recorded.
        if (auto initDebug = reinterpret_cast<PluginApi::InitDebugFunction>(library->resolve("initDebug")))
            initDebug(Global::initLogSink());
    }
    // The count includes identities passed in taken, so built-in plug-ins are counted; for
    // example, one built-in plus two loaded libraries gives 3.
    Global::log(kind.category, kind.summary.arg(taken.size()).arg(taken.join(QStringLiteral(", "))));
    return loaded;
}
