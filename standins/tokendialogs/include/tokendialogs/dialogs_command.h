#pragma once
// "emulated-pc dialogs ...": argv holds the words after "dialogs".
//   standing certificate first|none
//   standing pin SERIAL [PIN]    without PIN, the PIN is read from standard input (one line),
//                                so that it does not show in the process list
//   standing show                the choice and the serials with a PIN (never the PINs)
//   standing clear
namespace tokendialogs {

int runDialogsCommand(int argc, char** argv);

}  // namespace tokendialogs
