// The saved-workspace format: a 128-byte little-endian header and the compacted heap image.
// CheckWorkspaceFile is the one reader of those bytes: it has no side effects, and an image it
// accepts has every block, reference, chain and anchor inside the image, so the loader may copy
// it over the active workspace knowing the copy will be usable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalo {

constexpr int kWsHeaderSize = 128;
constexpr int kWsLevel = 5;
constexpr int kWsLevelField = 26, kWsTimeField = 36, kWsOldTagField = 84;
// The header's other words: the file's total length, the image's length, the letter 'S', the
// magic (8 bytes), two blanks, the image's offset (the header size), the reference table's offset
// in the image, the maximum, committed and growth-step sizes of the workspace.
constexpr int kWsTotalField = 4, kWsImageLenField = 8, kWsLetterField = 12, kWsMagicField = 16, kWsBlanksField = 24,
              kWsImageAtField = 28, kWsRefsAtField = 32, kWsMaxField = 40, kWsCommitField = 44, kWsStepField = 48;
// The reference table's words a saved image alone must carry (its block header's count is the
// number of entries): the first unused entry, the global symbol table's and the stack's references.
constexpr int kRtFreeAt = 16, kRtSymbolsAt = 20, kRtStackAt = 24;

// What the header and the image say, as the loader needs it.
struct WsImageInfo {
  uint32_t imagelen;
  int32_t rtoff;  // reference-table block from the image start
  int level;
  uint32_t savetime;  // seconds, read unsigned so dates after 2038 keep working
  int32_t wsmax, wscommit, wsstep;
  int32_t refs, freeri;  // AREFS, AREFP
  int32_t symri, stkri;
  int32_t symoff, stkoff;
  int32_t stackslots, depth;
  // The references the workspace's own symbol table is known to have; a lower count in the
  // image (one written before the chain of namespace tables held the global one) is raised to
  // it on installing.
  int32_t symheld;
};

enum : int { WS_VALID = 0, WS_INVALID = 27, WS_OLD_FORMAT = -1 };

// Header checks alone (the first 128 bytes and the real file size). Levels 2 and 3 pass here
// with info->level telling; their images need UpgradeWorkspaceImage before they are checked.
int CheckWorkspaceHeader(const uint8_t* header, uint64_t filesize, WsImageInfo* info);
// The whole file in memory: header, then every block, reference and chain of the image.
int CheckWorkspaceFile(const uint8_t* file, uint64_t size, WsImageInfo* info);
// The image part alone, after CheckWorkspaceHeader filled info (present level only).
int CheckWorkspaceImage(const uint8_t* image, WsImageInfo* info);
// An image of level 2 or 3 rewritten into `out` in the present layout; info takes the new
// length, reference-table offset and level. False when the old image cannot be converted.
bool UpgradeWorkspaceImage(const uint8_t* image, WsImageInfo* info, std::vector<uint8_t>& out);
// The image checked, upgraded first when it is of an old level (`*ready` then points into
// `upgraded`). WS_VALID or WS_INVALID.
int PrepareWorkspaceImage(const uint8_t* image, WsImageInfo* info, std::vector<uint8_t>& upgraded,
                          const uint8_t** ready);
// The header of a save: image length, reference-table offset, save time and the sizes.
void BuildWorkspaceHeader(uint8_t* header, uint32_t imagelen, int32_t rtoff, uint32_t savetime, int32_t wsmax,
                          int32_t wscommit, int32_t wsstep);

}  // namespace kalo
