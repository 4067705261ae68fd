#pragma once

// The program geldarro (GeldarroApp.cpp says what it does), a library beside
// the executable that loads it once the process runs as it should (main.cpp).
// Runs the program on the command line and returns its exit status.
extern "C" __attribute__((visibility("default"))) int GeldarroAppMain(int argc, char** argv);

// The library's file name; it lies beside the executable.
inline constexpr char GeldarroAppLibrary[] = "libgeldarro_app.so";
