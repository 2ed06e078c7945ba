#pragma once

#include "formats/conffile.h"

#include <QByteArray>
#include <QString>
#include <functional>

// The conf files of the settings directory on disk: read with their errors logged, loaded
// into a store, written by the protected route.
namespace ConfFile {

struct ReadResult
{
    QString error;      // empty on success and for a missing file
    bool exists = true; // false: no file, nothing read, no error
    QByteArray payload; // uncompressed, never empty on success
};

// What the open error "Не удалось открыть файл для чтения %1" names: the file for most
// stores, the system's reason for the channels file.
enum class OpenError { NamesFile, NamesReason };

// Reads and uncompresses a conf file. Errors are logged under the category as
// "<logPrefix>: <error>" (with ". <device error>" for an open failure).
ReadResult read(const QString &path, const QString &category, const QString &logPrefix,
                OpenError openError = OpenError::NamesFile);

// The load of a settings store: a missing file calls reset (the store's defaults); an
// unreadable one returns the error of read; otherwise parse takes the payload and its error
// is logged as "<logPrefix>: <error>" and returned. The store keeps its content on errors.
QString load(const QString &path, const QString &category, const QString &logPrefix,
             const std::function<void()> &reset, const std::function<QString(const QByteArray &)> &parse,
             OpenError openError = OpenError::NamesFile);

// Compresses the payload and writes it by the protected route; a direct write's error is
// logged with logTemplate ("%1" = error) and returned.
QString save(const QString &path, const QByteArray &payload, const QString &category, const QString &logTemplate);

} // namespace ConfFile
