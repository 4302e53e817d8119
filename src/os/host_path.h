// The longest host path taken: HOST_PATH_SIZE bytes with its zero byte, the
// size of every buffer that holds one (realpath and getcwd write up to
// PATH_MAX bytes). A longer path is an error, never cut.
#ifndef HLV_OS_HOST_PATH_H
#define HLV_OS_HOST_PATH_H

enum {
    HOST_PATH_SIZE = 4096,
};

#endif
