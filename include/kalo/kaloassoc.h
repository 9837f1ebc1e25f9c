/* The record a name-association processor is called with: the call form of an association, a
 * private copy the interpreter builds for each call and reads back afterwards. Words that may
 * hold an address are pointer-sized, so the record lives only in this process; the workspace
 * keeps a form of its own without addresses. The record has the shape of AssociationRecord
 * (kalopi.h): its embedded block is the one the request service is called with. */
#ifndef KALO_KALOASSOC_H
#define KALO_KALOASSOC_H
#include <stddef.h>
#include <stdint.h>

#include "kalopi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KaloAssocRecord {
  int32_t ri; /* the record's own ri (0 in a record sent with state 5) */
  uint32_t dsize;
  int32_t nelm;
  uint8_t type;       /* 66 function, 67/68 operator, 69 variable, 70 namespace name */
  uint8_t call_flags; /* bit 0 gives a result; bits 1-2 argument valence */
  uint8_t flags[2];
  uintptr_t instance;      /* the instance's program-interface handle */
  int32_t ri_left;         /* the processor's descriptor (first item of ⎕NA's left argument) */
  int32_t ri_right;        /* the name as a one-byte character vector */
  int32_t sur_name;        /* the surrogate name, or the same object as ri_right */
  int32_t ri_result_proto; /* prototype of the result, copied afresh for each call */
  int32_t ri_left_proto;   /* storage pattern of the left argument */
  int32_t ri_right_proto;  /* storage pattern of the right argument */
  int32_t result_simple;
  int32_t processor_number;
  int32_t interface_token;
  int32_t ns_stamp;    /* namespace file version */
  intptr_t handle;     /* 0: not associated; a namespace's mapped image for kind 0 */
  double time_stamp;   /* clock ticks at the last association */
  const uint8_t* name; /* text of sur_name, on association */
  uint8_t reserved[2];
  uint8_t kind; /* set on association: 0 namespace, 2 variable, 3 function */
  uint8_t name_length;
  uint8_t own1[3];        /* the processor's own */
  uint8_t expected_class; /* for a namespace name: 1 label 2 variable 3 function 4 operator */
  uint8_t own2[8];        /* the processor's own */
  PiBlock block;          /* code: state in, return code out; reason: operation in, reason out */
  int32_t reserved2[2];
  int32_t ns_table; /* ri of the namespace table a namespace name resolved into */
  int32_t ns_entry;
  int32_t ns_class;
  uint8_t accounting; /* bit 3: count calls and time */
  uint8_t pad[11];
  double cpu_time;
  double call_count;
} KaloAssocRecord;

enum KaloAssocState {
  KALO_ASSOC_INIT = 1,
  KALO_ASSOC_ASSOCIATE = 2,
  KALO_ASSOC_USE = 3,
  KALO_ASSOC_TERMINATE = 5,
  KALO_ASSOC_FREE = 6
};

enum KaloAssocOperation {
  KALO_OP_REFERENCE = 0,
  KALO_OP_ASSIGN = 1,
  KALO_OP_SHAPE = 2,
  KALO_OP_FIRST = 3,
  KALO_OP_GETITEM = 4,
  KALO_OP_PUTITEM = 5,
  KALO_OP_TAKE = 6,
  KALO_OP_DROP = 7,
  KALO_OP_REPLICATE = 8,
  KALO_OP_CATENATE = 9,
  KALO_OP_PICK = 10,
  KALO_OP_EXPAND = 11,
  KALO_OP_SIZE = 12
};

/* The entry routine each processor library "assoc<nnn>.so" exports under the name "assoc<nnn>". */
typedef void (*KaloAssocEntry)(KaloAssocRecord* record);

#ifdef __cplusplus
}
static_assert(offsetof(KaloAssocRecord, block) == offsetof(AssociationRecord, block),
              "the block lies where the service finds it");
static_assert(offsetof(KaloAssocRecord, instance) == offsetof(AssociationRecord, instance),
              "the instance word is shared");
static_assert(sizeof(KaloAssocRecord) == sizeof(AssociationRecord), "one record shape");
#endif

#endif
