// The program's entry point, the same on every system: each program
// defines Utf8Main, and the system's own entry point (main, or wmain on
// Windows, whose command line is UTF-16) calls it with the arguments in
// UTF-8. CMake puts the system's entry file into each program.
#pragma once

// The program itself: argv[0..argc-1] in UTF-8. Returns the exit status.
int Utf8Main(int argc, char** argv);
