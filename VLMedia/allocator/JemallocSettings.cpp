// Settings of jemalloc for the programs that link it, read when it starts.
//
// One arena for every thread: a conversion's stages run on several threads,
// each of which jemalloc would otherwise give an arena of its own, with pages
// of its own to fault in; samples are allocated on one stage's thread and
// freed on another's anyway. A pass-through remux takes about 7 % less
// processor time this way, and an encoding as much as before (bench/remux).
extern "C" {
extern const char *malloc_conf;
const char *malloc_conf = "narenas:1";
}
