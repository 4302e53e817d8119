// A preloaded library (LD_PRELOAD) that turns fsync, fdatasync and syncfs
// into calls that do nothing and succeed, so that the benchmark can time
// the same installer program with its syncs and without them. It changes
// nothing else; sync(2) is left as it is (the benchmark calls it between
// runs). Built without the sanitizers, so that it loads into any build.
extern "C" {

int fsync(int)
{
    return 0;
}

int fdatasync(int)
{
    return 0;
}

int syncfs(int)
{
    return 0;
}
}
