// The program's entry point: everything runs in RunProgram.
#include "app/program.h"

int main(int argc, char** argv) { return RunProgram(argc, argv, __DATE__, __TIME__); }
