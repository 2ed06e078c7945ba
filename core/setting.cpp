/*
 * Turns a key's stored QVariant into a bool or text: " True " reads true after trimming and
 * lowering, "yes" yields the default, and a list ["a","b"] is joined back as "a,b".
 */
#include "core/setting.h"

namespace SettingValue {

bool toBool(const QVariant &v, bool defaultValue)
{
    if (v.type() == QVariant::Bool)
        return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
}

QString toText(const QVariant &v)
{
    return v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
}

} // namespace SettingValue
