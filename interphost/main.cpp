// The host program: starts one interpreter instance with its arguments and exits with its result.
#include <kalo/interp.h>

int main(int argc, char** argv) { return kaloii(argc, argv, 0); }
