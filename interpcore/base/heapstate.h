// The instance's view of its workspace heap: where the heap lies, its anchors (reference table,
// symbol table, stack), the temporaries of the operation under way and the reusable large holes.
// Only the process sees this record; the heap itself holds offsets and reference indexes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kalo {

struct HeapState {
  int32_t wsmax, wsinit, wsstep;
  int32_t sizehold;
  uint8_t* AM;
  uint8_t* ALM;
  uint8_t* AHM;
  // Blocks are placed below this mark: passing it compacts first, and the mark then moves on by
  // what the live blocks justify, so the heap keeps to pages it has used whatever AHM allows.
  uint8_t* softtop;
  size_t reserved;   // bytes of address space reserved at AM
  uint8_t* pending;  // pending result block

  // anchors and reference table
  uint8_t* eolmark;
  uint8_t* tempmark;
  uint8_t* codeptr;
  uint32_t gcount;
  uint8_t* AREF;
  uint8_t* AST;
  uint8_t* ASTK;
  int32_t AREFS, AREFP;
  int32_t stacktop;
  bool reservefree;
  bool quietalloc;
  int32_t temps[8];
  int32_t keptri;
  // Large free blocks below the top, reused before fresh pages are touched (offset 0: none),
  // and the blocks placed in them while the temporaries mark stood at holemark; holefill is where
  // the top stood when each was placed, which orders it among the blocks made at the top.
  int32_t holeoff[4];
  uint32_t holesize[4];
  int32_t holeri[4], holeat[4], holefill[4];
  uint8_t* holemark[4];
  // The block freed last below the top, while it is still free: a block freed right after it
  // joins it, so that an array released item by item leaves one free block for a compaction to
  // pass, not one per item (null: none known).
  uint8_t* lastfree;
  // Reference indexes set aside after an error until the recovery point (refs.cpp), in memory
  // the heap owns and ReleaseHeap gives back; the instance's scratch bytes (scratch.cpp).
  int32_t* quarantine;
  int32_t quarantined, quarantinecap;
  int64_t scratch;
  // Token strings freed (and heaps given up): a line kept decoded is compared with its tokens
  // again only after this moves, as only then can its reference name other tokens.
  uint64_t linesfreed;
  // Bytes of the reference table copied to a new place by its growth, for tests and benchmarks
  // that watch what the growth costs.
  uint64_t ricopied;
};

}  // namespace kalo
