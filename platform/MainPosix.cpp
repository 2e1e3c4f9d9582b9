// The entry point on POSIX systems: the arguments are bytes, taken as
// UTF-8 as they stand.
#include "platform/Main.h"

int main(int argc, char** argv) { return Utf8Main(argc, argv); }
