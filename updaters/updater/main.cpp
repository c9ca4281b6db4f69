// VelmoraUpdate.exe: the updater of the suite.
#include "updater/updater_program.h"

int main(int argc, char** argv) { return updater::RunUpdater(argc, argv); }
