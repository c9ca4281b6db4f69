#pragma once
// Whether the two signing controls can be created through COM on the calling thread. Each test
// initialises COM for itself, creates the control's object, releases it at once and uninitialises
// COM again; no method is called.
namespace syscheck {

bool CheckPkcs1NetOneX();
bool CheckPkcs1Quenlida();

}  // namespace syscheck
