// What both fuzz targets share: the tool's code and the simulated board in
// this process, one run at a time.
#pragma once

#include <string>

// Makes the board folder (devices mtd0..mtd3) and a work folder holding
// "img", "empty" and the folder "dir"; standard input is "img".
void fuzz_setup();
// Runs `body` as one tool run: a failure (flx_exit) comes back here. Then
// closes what the run left open, frees the chunk buffer and resets the
// tool's and the board's counters, the log and getopt.
void fuzz_run(void (*body)(void *), void *arg);
std::string fuzz_board_file(const char *name);
