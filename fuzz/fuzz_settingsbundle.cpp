// A ".settings" bundle from another installation: the reader takes all of it or nothing,
// and what it accepts writes back into bytes that read the same.

#include "formats/settingsbundle.h"
#include "fuzz/fuzzsupport.h"

QList<QByteArray> fuzzSeeds()
{
    using SettingsBundle::Entry;
    return {SettingsBundle::write({}),
            SettingsBundle::write({Entry{QStringLiteral("Настройки оболочки"), QStringLiteral("ui.ini"), "[MainWindow]\ntab=1\n"}}),
            SettingsBundle::write({Entry{QStringLiteral("Абоненты"), QStringLiteral("abonents.conf"), QByteArray(300, 'a')},
                                   Entry{QStringLiteral("Группы"), QStringLiteral("groups.conf"), QByteArray()}})};
}

void fuzzOne(const QByteArray &input)
{
    QList<SettingsBundle::Entry> entries;
    if (!SettingsBundle::read(input, QStringLiteral("f"), &entries).isEmpty()) {
        if (!entries.isEmpty())
            fuzzFailure("a refused bundle left entries behind");
        return;
    }
    for (const SettingsBundle::Entry &entry : entries)
        SettingsBundle::isSafeFileName(entry.fileName);
    QList<SettingsBundle::Entry> again;
    if (!SettingsBundle::read(SettingsBundle::write(entries), QStringLiteral("f"), &again).isEmpty() || again != entries)
        fuzzFailure("a bundle's own bytes do not read back the same");
}
