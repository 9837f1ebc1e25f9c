// Name association with the test processor 99, and namespaces of mapped workspace images.
#include "fixture.h"
