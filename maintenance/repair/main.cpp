// VelmoraCheck.exe: the elevated repair program of the assistant.
#include "repair/repair_program.h"

int main(int argc, char** argv) { return repair::runRepairProgram(argc, argv); }
