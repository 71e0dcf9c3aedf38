// Headless stand-in for the host application: starts the engine and prints
// what it offers.
#include <cstdio>

#include "core/system.h"

int main()
{
    std::printf("Tovalune build %s\n", system_build_date());
    return 0;
}
