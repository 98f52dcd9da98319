// The host of host.c compiled as C++: the header must give the same calls in both languages.
#include "host.c"
