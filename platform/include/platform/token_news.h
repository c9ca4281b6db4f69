#pragma once
// Whether anything of the PC's USB tokens changed: a token plugged in or pulled out, or what one
// holds (its certificates and key pairs, its PINs and their tries, its files), whichever program
// made the change. Windows tells a program of its tokens through the system (device arrival and
// the certificate stores' change notices); on the emulated PC the tokens' state lives under the
// machine root (tokens/, usb/), and the kernel tells of every change there: its folders are
// watched, and every change to a file or folder in them moves a count on. The kernel queues the
// news of a change before the call that made it returns, so a change that another process has
// made is seen by the next look.
#include <cstdint>

namespace platform::tokens {

// The count now: what was learnt of the tokens while it stood at a value still holds while it
// stays there. 0 when it cannot be told (the user's limit of watches reached): learn it afresh.
// Cheap and safe on many threads at once; a process made by fork keeps a count of its own.
uint64_t changeCount();

}  // namespace platform::tokens
