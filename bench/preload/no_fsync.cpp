// Loaded into the node's processes (LD_PRELOAD) by the benchmarks that
// measure what writing to the disk costs: fsync and fdatasync return at
// once, as on a host whose disk acknowledges writes it has only cached.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }
