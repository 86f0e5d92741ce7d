#pragma once

#include <QString>

/// Where the manager discovers devices and where it finds the programs it launches.
struct ManagerSettings
{
    /// Broadcast address of the discovery; empty: 255.255.255.255 through every interface.
    QString broadcastAddress;
    /// UDP port of the devices.
    quint16 port = 4365;
    /// Directory listed by the launcher; empty: the manager's own directory.
    QString applicationDirectory;
    /// File name left out of the launcher list; empty: the running executable's.
    QString ownExecutableName;
    /// The record the plans' runs go to (a SQLite file or postgresql://USER@HOST:PORT/DBNAME);
    /// empty: the one chosen in the window before, else `vantorctl test`'s default.
    QString recordLocation;
};
