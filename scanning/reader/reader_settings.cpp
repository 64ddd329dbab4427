// The picture reader's allocator settings, in place of the program's (linked into the
// reader's programs as an object of their own): the reader waits far more than it works,
// so what it frees goes back at once, and its few megabytes stay on ordinary pages (each
// decoding process maps its pictures on large pages of its own). It and its decoding
// processes run on one thread: one arena (each arena is set up before the forks and copied
// by each, 80 KB apiece and 32 on 8 cores).
extern "C" {
const char* malloc_conf = "thp:default,metadata_thp:disabled,dirty_decay_ms:0,muzzy_decay_ms:0,retain:false,narenas:1";
}
