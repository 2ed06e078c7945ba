/*
 * Holds the debug-kind switches of settings.ini in one object built on the first lookup, and maps
 * a kind number to its switch; kind n is slot n - 1.
 */
#include "core/settingskeys.h"

namespace {

// The switches sit in one array so that their position gives the kind number.
struct DebugKinds
{
    // In the order of DebugKind, from kind 1.
    CSetting<bool> switches[20] = {
        {CSettingsFile::Technical, "Debug/ipcData", false},
        {CSettingsFile::Technical, "Debug/ipcExtra", false},
        {CSettingsFile::Technical, "Debug/ipcSecurityDaemon", true},
        {CSettingsFile::Technical, "Debug/ipcTransport", false},
        {CSettingsFile::Technical, "Debug/transportAbonents", false},
        {CSettingsFile::Technical, "Debug/transportTransit", true},
        {CSettingsFile::Technical, "Debug/transportConnects", true},
        {CSettingsFile::Technical, "Debug/transportDataLifetime", false},
        {CSettingsFile::Technical, "Debug/transportBaseProtocol", false},
        {CSettingsFile::Technical, "Debug/transportProtocol", true},
        {CSettingsFile::Technical, "Debug/transportProtocolAttaches", false},
        {CSettingsFile::Technical, "Debug/transportIpSocketError", true},
        {CSettingsFile::Technical, "Debug/transportComPortError", true},
        {CSettingsFile::Technical, "Debug/transportComAtCommands", true},
        {CSettingsFile::Technical, "Debug/transportComPackets", false},
        {CSettingsFile::Technical, "Debug/transportComData", false},
        {CSettingsFile::Technical, "Debug/transportTasks", true},
        {CSettingsFile::Technical, "Debug/journals", true},
        {CSettingsFile::Technical, "Debug/messagesAutodelete", true},
        {CSettingsFile::Technical, "Debug/messagesLock", false},
    };
};

} // namespace

namespace Keys {

CSetting<bool> *debugKind(int kind)
{
    // Never destroyed: the destructors of other long-lived objects still write to the log.
    static DebugKinds *kinds = new DebugKinds;
    // Derived from the array, so a switch appended above widens the accepted range at once; here
    // it is 20.
    constexpr int count = int(sizeof(DebugKinds::switches) / sizeof(CSetting<bool>));
    // Kind 0 and anything past the last switch, such as 21, have no switch and give nullptr.
    if (kind < 1 || kind > count)
        return nullptr;
    // Kinds count from 1: kind 3 is slot 2, "Debug/ipcSecurityDaemon".
    return &kinds->switches[kind - 1];
}

} // namespace Keys
