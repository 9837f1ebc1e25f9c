/* The reference for the interpreter's start-up: a plain C program that creates (or opens) a
   shared memory of the interpreter's default size by name, maps it, writes its first page,
   prints a prompt, reads one line and ends, removing the memory when it made it. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "/startup_ref";
  size_t size = argc > 2 ? strtoul(argv[2], NULL, 10) : 486080;
  int made = 1;
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    made = 0;
    fd = shm_open(name, O_RDWR, 0600);
  }
  if (fd < 0 || (made && ftruncate(fd, (off_t)size) != 0)) return 1;
  char* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return 1;
  if (made) memcpy(p, "REF", 4);
  fputs("      ", stdout);
  fflush(stdout);
  char line[256];
  if (!fgets(line, sizeof line, stdin)) line[0] = 0;
  munmap(p, size);
  if (made) shm_unlink(name);
  return 0;
}
