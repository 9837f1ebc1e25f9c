// The shared variable monitor's program.
#include "svmonitor.h"

int main(int argc, char** argv) { return svmon::RunMonitor(argc, argv); }
