/* A C program's use of the program interface: it starts an instance, has "2+3" executed and
 * reads the integer result through the data address it is given, then ends the instance. */
#include <stddef.h>
#include <string.h>

#include <kalo/kalopi.h>

/* The result of 2+3 seen from C, or a negative return code of the step that failed. */
int CCallerTwoPlusThree(int argc, char** argv) {
  PiBlock b;
  memset(&b, 0, sizeof b);
  b.code = PI_START;
  b.word2 = argc;
  b.word3 = (intptr_t)argv;
  if (kalopi(&b) != PI_OK) return -1000 - b.code;
  uintptr_t instance = b.instance;

  memset(&b, 0, sizeof b);
  b.instance = instance;
  b.code = PI_CHARSPACE;
  b.word1 = 3;
  if (kalopi(&b) != PI_OK) return -b.code;
  memcpy((void*)b.word2, "2+3", 3);
  int32_t text = (int32_t)b.word1;

  memset(&b, 0, sizeof b);
  b.instance = instance;
  b.code = PI_EXECUTE;
  b.word1 = text;
  if (kalopi(&b) != PI_OK) return -b.code;
  int32_t result = (int32_t)b.word1;
  int value;
  memcpy(&value, (const void*)b.word3, sizeof value);

  PiBlock f;
  memset(&f, 0, sizeof f);
  f.instance = instance;
  f.code = PI_FREE;
  f.word1 = result;
  kalopi(&f);
  f.code = PI_FREE;
  f.word1 = text;
  kalopi(&f);

  memset(&b, 0, sizeof b);
  b.code = PI_STOP;
  b.instance = instance;
  if (kalopi(&b) != PI_OK) return -2000 - b.code;
  return value;
}

/* Where a C compiler puts the fields that hold addresses: the same as the C++ side. */
size_t CCallerOffsetOfWord3(void) { return offsetof(PiBlock, word3); }
size_t CCallerOffsetOfBlock(void) { return offsetof(AssociationRecord, block); }
