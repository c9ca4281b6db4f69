#pragma once
// Servers are verified against the roots that the emulated PC trusts, as a Windows program's
// network stack verifies against the machine's ROOT certificate store: those roots are added to
// the CA list of Qt's default TLS configuration, beside the system's own. Nothing is ever ignored;
// a server whose chain ends elsewhere is refused.
namespace http_trust {

// Reads the machine's ROOT store now and makes the default configuration trust the system's
// roots plus those; returns how many roots the store gave. Qt programs call it at start (and a
// test again after it changed the machine); the HTTP client calls it once itself when nobody did.
int TrustMachineRoots();

// TrustMachineRoots, unless it has run in this process already.
void EnsureMachineRootsTrusted();

}  // namespace http_trust
