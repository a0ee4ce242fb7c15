#pragma once
// The start-up routines of the SOAP library (the SOAP client, its reader, the
// WSDL binding and the service proxies), which both programs link: the bridge
// calls the proxies, the companion carries them. Registered in one call after
// those of bridge/shared.

namespace sentrova::bridge {

// Registers the built-in SOAP proxies with the SOAP registry at start. Main
// thread, once per run of the lists.
void RegisterSoapRoutines();

}  // namespace sentrova::bridge
