#include "front/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "front/console_text.h"

void PrintFileLine(const char* path, const char* rest) {
  std::fputs("File \"", stdout);
  PutShownOnConsole(path, stdout);
  std::fputs(rest, stdout);
}

int OpenInputFile(const char* path, void (*cannotOpen)(const char* path)) {
  // One open, which never blocks: a FIFO without a writer opens at once, and
  // O_NOCTTY keeps a terminal named as input from becoming the process's
  // controlling terminal. Everything after looks at this descriptor only.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A socket, or a device without a driver, cannot be opened at all, but
    // is still there and still not a file.
    struct stat status;
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
      PrintFileLine(path, "\" is not a regular file.\n");
    } else {
      cannotOpen(path);
    }
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    PrintFileLine(path, "\" is not a regular file.\n");
    return -1;
  }
  // Reads of a regular file do not block anyway; the flag is cleared so that
  // the library's reads behave as on a file it opened itself.
  const int mode = fcntl(fd, F_GETFL);
  if (mode != -1) fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
  return fd;
}
