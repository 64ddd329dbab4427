// The allocator's settings for the program (see allocator.cpp). A file of its own: the
// link pulls it into every program that does not set them itself (the picture reader's
// program sets its own).
// jemalloc reads its settings from this string at its first allocation, before main.
// Blocks of 1 MB and more (oversize_threshold) of every thread share one arena, so a big
// array one thread frees serves the next big array of any thread, and a reader's buffers of
// a few megabytes serve the next open; that arena keeps what is freed until giveBackWhenIdle
// finds it idle for a few seconds (jemalloc's own gradual decay would start at once and take
// pages from under a command repeated a second later). Smaller blocks stay in the arena of
// the thread that made them, which gives what is freed back gradually over a second as
// allocations go on: the software renderer's frames free such blocks that the next frames
// do not all take again, and kept until the give-back saw them idle they put 100-250 MB
// beside the first frames of a big model. The address space goes back with the pages
// (retain:false).
extern "C" {
const char* malloc_conf =
    "thp:always,metadata_thp:auto,dirty_decay_ms:1000,muzzy_decay_ms:0,retain:false,oversize_threshold:1048576";
}
