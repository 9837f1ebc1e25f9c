/* The program interface of the interpreter: the request block, the record that encloses it,
 * and the request and return codes. Callers in C and C++ fill a PiBlock and pass it to kalopi
 * (or, from inside a call the interpreter made to them, to the block's service). The block lives
 * only in this process: words that may hold an address are pointer-sized, and code finds every
 * field with offsetof, never by a byte distance of its own. Workspace objects are named by
 * reference index (ri); an address handed out is good until the next request that allocates. */
#ifndef KALO_KALOPI_H
#define KALO_KALOPI_H
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PiBlock;
typedef int16_t (*PiService)(struct PiBlock* block);

typedef struct PiBlock {
  int16_t code;   /* in: request code; out: return code (0 success, else a message number) */
  int16_t reason; /* out: qualifies the return code */
  int32_t spare0;
  PiService service;    /* the request service, in blocks the interpreter hands out */
  intptr_t word1;       /* first argument / result word (an ri, a count or an address) */
  intptr_t word2;       /* second argument / result word */
  uintptr_t instance;   /* instance handle, set by PI_START */
  void* result_address; /* address of the object of result_ri (see stamp) */
  int32_t result_ri;
  int32_t spare1;
  void* left_address; /* address of the object of left_ri */
  int32_t left_ri;
  int32_t reserved[3]; /* neither read nor written by the interpreter */
  int32_t right_ri;    /* note: ri before address for the right argument */
  int32_t spare2;
  void* right_address;
  int32_t stamp; /* compaction count when the three addresses were computed */
  int32_t spare3;
  intptr_t word3; /* third argument / result word */
} PiBlock;

/* The header of a workspace object at an address the interpreter hands out (PI_ADDRESS, the
 * block's argument and result addresses): the rank dimensions follow it, then the data. The
 * interpreter's own object blocks have this layout; the header is the same as a CDR item's in
 * size, but owner and flags stand where the CDR has its marker and zeros. */
typedef struct PiObject {
  int32_t owner; /* the object's own ri */
  uint32_t size; /* bytes of the block, a multiple of 16 */
  int32_t nelm;  /* element count */
  uint8_t type;  /* 0 boolean, 1 integer, 2 real, 3 complex, 4 char, 5 wide char,
                    6 progression, 7 nested */
  uint8_t rank, flag1, flag2;
#ifdef __cplusplus
  int32_t* dims() { return reinterpret_cast<int32_t*>(this + 1); }
  const int32_t* dims() const { return reinterpret_cast<const int32_t*>(this + 1); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1) + 4 * rank; }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1) + 4 * rank; }
#endif
} PiObject;

/* The association record around a block handed to a name-association processor or external
 * function: a workspace object whose embedded block the request service is called with. kalopi
 * builds a frame of the same shape (type PI_FRAME_TYPE) around its private copy of a caller's
 * block. The name-association fields belong to the code that associates names. */
typedef struct AssociationRecord {
  int32_t ri;     /* the record's own ri */
  uint32_t dsize; /* block size */
  int32_t nelm;
  uint8_t type; /* object type of the record; PI_FRAME_TYPE in a kalopi frame */
  uint8_t rank, flag1, flag2;
  uintptr_t instance;      /* the instance the record belongs to */
  uint8_t association[80]; /* the name-association fields */
  PiBlock block;
  uint8_t tail[48];
} AssociationRecord;

/* The record of PI_PATTERNPARSE (word1 its address): a pattern text compiled into the caller's
 * buffer; the record length is -1 when the text describes no record of known length. Mode 0
 * allows the byte-order marks < and >, 2 refuses <, 3 refuses both. */
typedef struct PiPatternParse {
  const uint8_t* text;    /* in */
  intptr_t length;        /* in: bytes of text */
  void* out;              /* in: where the compiled pattern goes */
  intptr_t size;          /* in: its bytes */
  int32_t* position;      /* out: the column the parse reached */
  int32_t* record_length; /* out */
  intptr_t mode;
} PiPatternParse;

/* The record of PI_PATTERNARRAY (word1 its address): with flag set, pattern names a work area
 * of PI_PATTERNCDR and its own storage is read when storage is null; otherwise the storage is
 * the caller's, or the data of the one-byte character vector storage_ri when that is nonzero
 * (its length then bounds every item). */
typedef struct PiPatternArray {
  intptr_t flag;
  intptr_t pattern; /* ri of the pattern (or work area) */
  const void* storage;
  intptr_t storage_ri;
} PiPatternArray;

#define PI_FRAME_TYPE 0xFF
/* The work-area marker and the type byte of its inner header. */
#define PI_WORKAREA_MARKER 0x2121
#define PI_WORKAREA_TYPE 0xFF

/* The record enclosing a block passed to the request service. */
static inline AssociationRecord* PiEnclosingRecord(PiBlock* b) {
  return (AssociationRecord*)((char*)b - offsetof(AssociationRecord, block));
}

enum PiRequestCode {
  PI_START = 0,
  PI_WORKAREA = 1,
  PI_FREE = 2,
  PI_RESIZE = 3,
  PI_ADDRESSES = 4,
  PI_EXECUTE = 5,
  PI_PATTERNPARSE = 6,
  PI_PATTERNARRAY = 7,
  PI_CHARSPACE = 8,
  PI_PATTERNCDR = 9,
  PI_PATTERNTEXT = 10,
  PI_ADDRESS = 11,
  PI_WORKITEMS = 12,
  PI_RESTORE = 14,
  PI_QUADIO = 15,
  PI_DEBUG = 16,
  PI_INSTANCE = 17,
  PI_CDRIN = 18,
  PI_CDROUT = 19,
  PI_NAMETEXT = 20,
  PI_ARRAYSPACE = 21,
  PI_RESHAPE = 22,
  PI_ADDREF = 23,
  PI_CONVERT = 24,
  PI_C1TOC2 = 25,
  PI_C4TOC2 = 26,
  PI_NORMALIZE = 27,
  PI_COPY = 28,
  PI_PCOPY = 29,
  PI_NSASSOCIATION = 30,
  PI_EXECUTEPREV = 31,
  PI_GETSIGNALS = 32,
  PI_ARGUMENTS = 33,
  PI_GETENVOPT = 34,
  PI_DOAP1EVENTS = 35,
  PI_C2TOC1 = 36,
  PI_LIBRARY = 37,
  PI_EXECUTEFN = 38,
  PI_ASSOCRECORD = 39,
  PI_QUADCT = 40,
  PI_SITEXT = 41,
  PI_SITEXT8 = 42,
  PI_STOP = 255
};

/* Return codes (the interpreter's message numbers) and reasons. */
enum PiReturnCode {
  PI_OK = 0,
  PI_SYSTEM_ERROR = 2,
  PI_WS_FULL = 3,
  PI_SYSTEM_LIMIT = 4,
  PI_SYNTAX = 5,
  PI_VALUE = 6,
  PI_SYSVAR = 7,
  PI_RANK = 9,
  PI_LENGTH = 10,
  PI_DOMAIN = 11,
  PI_MESSAGE = 99
};
enum PiReason { PI_REASON_REQUEST = 5, PI_REASON_RANK = 8, PI_REASON_COUNT = 9, PI_REASON_NESTING = 10 };

/* Serves one request; the return code is also left in block->code. PI_START creates an instance
 * (word1 the caller's context, word2 argc, word3 argv), PI_STOP ends it. */
int16_t kalopi(PiBlock* block);

#ifdef __cplusplus
}
static_assert(sizeof(PiBlock) % 8 == 0, "the request block is a whole number of words");
static_assert(sizeof(PiObject) == 16, "an object header is 16 bytes");
#endif

#endif
