/*
 * Defines only the constructor; the three signals are the class's whole interface.
 */
#include "notifications/cnotificationfeedback.h"

CNotificationFeedback::CNotificationFeedback(QObject *parent) : QObject(parent)
{
}
