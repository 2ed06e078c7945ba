/*
 * Keeps a per-user marker file in a secrecy level's data directory while the program runs. create
 * writes it, exists tells whether one is there, and the destructor removes only a marker this
 * object created.
 */
#include "app/crushchecker.h"

#include "core/global.h"
#include "core/log.h"

#include <QFile>

// The user name goes through safeFileName so that it forms part of a single file name.
CNirtaCrushChecker::CNirtaCrushChecker(int secrecyLevel)
    : m_path(Global::dataDir(secrecyLevel)
                 .absoluteFilePath(QStringLiteral(".crushCheck_%1").arg(Global::safeFileName(Global::userName()))))
{
}

bool CNirtaCrushChecker::exists() const
{
    return QFile::exists(m_path);
}

void CNirtaCrushChecker::create()
{
    NIRTA_TRACE;
    // The marker lies in the level's directory, which other operators of the level write to.
    QFile file;
    const QString error = Global::openNewFile(m_path, true, &file);
    if (!error.isEmpty()) {
        Global::log(QStringLiteral("CNirtaCrushChecker"),
                    QStringLiteral("Не удалось создать файл контроля успешного завершения приложения '%1'. %2")
                        .arg(m_path, error));
        return;
    }
    file.write(QStringLiteral("Файл контроля успешного завершения приложения").toUtf8());
    file.close();
    m_created = true;
}

CNirtaCrushChecker::~CNirtaCrushChecker()
{
    // A marker this object did not create, such as one left by an earlier run, is left in place.
    if (!m_created)
        return;
    QFile file(m_path);
    if (!file.exists()) {
        Global::log(QStringLiteral("CNirtaCrushChecker"),
                    QStringLiteral("При завершении не удалось обнаружить файл контроля успешного завершения приложения '%1'")
                        .arg(m_path));
        return;
    }
    // Removal is tried twice; a failure is only logged.
    QString error = Global::removeFile(m_path);
    if (!error.isEmpty())
        error = Global::removeFile(m_path);
    if (!error.isEmpty())
        Global::log(QStringLiteral("CNirtaCrushChecker"),
                    QStringLiteral("Не удалось удалить файл контроля успешного завершения приложения '%1'. %2")
                        .arg(m_path, error));
}
