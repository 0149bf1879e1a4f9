// Writing a file so that it is either the complete new file or exactly
// what was there before.
#ifndef ZELVAN_SAVE_INTERNAL_SAFE_SAVE_H_
#define ZELVAN_SAVE_INTERNAL_SAFE_SAVE_H_

#include <functional>

// Writes a new file through `write`, which gets an empty file open for
// reading and writing and returns true when it has written the whole file
// and checked it. The file is a new temporary file beside `path`, created
// exclusively and given the permissions a plain create would give (0666
// less the umask); after `write`, fsync and close are checked and it is
// renamed over `path`. Returns true when `path` now holds the new file. On
// any failure returns false, removes the temporary file and leaves whatever
// was at `path` untouched. A failure of its own (creating, syncing, closing
// or renaming the file) is said on standard error in one line, with the
// system's reason; `write` says its own.
//
// While it runs, a file size limit makes writes fail instead of killing the
// process (SIGXFSZ is ignored), and SIGINT, SIGTERM and SIGHUP remove the
// temporary file before they end the process as they would have.
bool SaveAtomically(const char* path, const std::function<bool(int fd)>& write);

#endif  // ZELVAN_SAVE_INTERNAL_SAFE_SAVE_H_
