// Velmora.exe, the certificate assistant.
#include "appstart.h"

int main(int argc, char* argv[]) { return shell::RunAssistant(argc, argv); }
