// The parameter file of the shared variable processor (setting SVPPARMS, default
// "shvarproc.prm"): the capacity of the shared memory and the processors left out
// of the trace. Read once, by the first process that attaches.
//
// File: lines of at most 255 characters. A line beginning with "*" or Ctrl-Z (26) is a
// comment; every other line begins with a keyword (case ignored), then "=" somewhere
// after it, then the value after any blanks, ending at a blank or the line end:
//   PROCS   = n       processors, 32 to 32,767 (100)
//   VARS    = n       shared variables, 128 to 32,767 (400)
//   MAXSM   = n       bytes of value memory, at least 2,097,152 (16,000,000)
//   MAXSV   = n       bytes of one value, at least 1,048,576 (12,000,000)
//   NOTRACE = list    processors not traced (1 101 120): up to 50 numbers separated by
//                     blanks or commas, the rest of the line; "*" means no processor
// Values outside the limits are moved to the nearest limit. A later line for the same
// keyword replaces an earlier one (NOTRACE included). Any other line, a blank line, a
// keyword without "=" or a value that is not a whole number makes the file invalid.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SVP_NOTRACE_MAX 50

// Byte for byte the block copied into the shared memory's anchor (216 bytes).
typedef struct SvpParms {
  int16_t procs;  // PROCS: most processors signed on at once
  int16_t vars;   // VARS: most shared variables
  int32_t maxsm;  // MAXSM: most bytes of value memory
  int32_t maxsv;  // MAXSV: most bytes of one value
  // NOTRACE: processor numbers ended by a 0 word; a first word of -1 means every processor.
  int32_t notrace[SVP_NOTRACE_MAX + 1];
} SvpParms;

#define SVP_DEFAULT_PROCS 100
#define SVP_DEFAULT_VARS 400
#define SVP_DEFAULT_MAXSM 16000000
#define SVP_DEFAULT_MAXSV 12000000

// Fills *parms with the defaults, then with the parameter file. The file is the name
// given by the setting SVPPARMS (else "shvarproc.prm"): a name containing "/" is used as
// it stands, any other is looked for in the program's directory and then on PATH, never
// in the current directory. Returns 0, 201 file not found, 204 file cannot be opened,
// 203 file invalid (the contents of *parms are then not to be used).
int getsvpparms(SvpParms* parms);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(SvpParms) == 216, "SvpParms is part of the shared memory layout");
#endif
