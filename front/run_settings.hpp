// What the command line decided, handed from main to the run sequence.
#pragma once

#include <cstdint>

enum command_word { command_erase = 0, command_write = 1, command_unlock = 2 };

struct run_settings {
    command_word command = command_erase;
    const char *target_device = nullptr;  // as typed; resolved only by mtd_open
    const char *image_name = nullptr;     // "<stdin>" for "-"
    int image_fd = 0;
    int32_t image_offset = 0;
    uint32_t image_length = 0;  // 0: not given (until the default is set); all-ones: no limit
    const char *erase_list[3] = {};
    int erase_count = 0;
    bool reboot_after = false;
};

// Probes every device the run will touch, checks the image and reserves the
// run's buffers; the first failure ends the process before any flash change.
void preflight(const run_settings &settings);
int run_sequence(const run_settings &settings);
