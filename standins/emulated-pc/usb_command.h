#pragma once
// "emulated-pc usb ...": the emulated USB devices, tokens and others (a mouse, a card reader).

namespace emulatedpc {

// argv holds what follows "usb"; the exit code.
int runUsbCommand(int argc, char** argv);

}  // namespace emulatedpc
