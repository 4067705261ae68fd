#pragma once

// The module as an in-process automation server: the class factories of the
// pipe-network classes and the registration of the type library and of the
// one creatable class, PipeNet, renewed on every load.

#include "platform/com/ClassFactory.h"

#include <QString>

// Creates the four class factories over the module's type library (a failure
// of one leaves it out) and registers the server, or unregisters it when the process
// was started with the "unregserver" switch. Failures are swallowed.
void CreateTorrevaneComServer(const QString& modulePath);
void FreeTorrevaneComServer();

// Null before CreateTorrevaneComServer and after FreeTorrevaneComServer.
ComModule* TorrevaneComModule();

// Whether a command line asks for unregistration ("/unregserver" or "-unregserver", any case).
bool IsUnregistrationCommandLine(const QStringList& arguments);
