// The dialog editor's values without a window: the template a new dialog variable starts from,
// the test that sends a variable to the dialog editor, and the save request. A template is only
// ever passed on after the template reader has accepted it.
#include <cstring>
#include <iterator>

#include <kalo/dlgtpl.h>

#include "dlgedwin.h"
#include "gridedit.h"
#include "sessdebug.h"

namespace proc120 {

std::vector<uint8_t> DefaultDialogTemplate() {
  // The header, the dialog's item, its title "Dialog Title" and the font and end bytes.
  static const uint8_t bytes[61] = {0x3D, 0x00, 0x00, 0x00, 0xB5, 0x01, 0x0E, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x2C, 0x00,
                                    0x98, 0x02, 0x00, 0x94, 0x18, 0x00, 0x18, 0x00, 0xA0, 0x00, 0x78, 0x00, 0x64,
                                    0x00, 0xFF, 0xFF, 0x39, 0x00, 'D',  'i',  'a',  'l',  'o',  'g',  ' ',  'T',
                                    'i',  't',  'l',  'e',  0x00, 0x03, 0x19, 0x02, 0x00};
  return std::vector<uint8_t>(std::begin(bytes), std::end(bytes));
}

bool IsDialogTemplateValue(const CdrHeader* value) {
  if (!value || value->type != CDR_CHAR1 || value->rank != 1 || value->count < 2) return false;
  // The reader checks every offset against the count; the block itself holds count bytes.
  if (uint64_t(sizeof(CdrHeader)) + 4 + value->count > value->size) return false;
  return IsDlgTemplate(value->count, CdrDataC(value)) == 1;
}

bool FetchAnswerIsDialog(const std::string& answer) {
  Answer a;
  return ReadAnswer(answer, &a) && a.cls == 0 && a.reason == 2 && IsDialogTemplateValue(a.result);
}

std::string BuildDialogSaveRequest(std::u16string_view name, const uint8_t* tmpl, uint32_t length) {
  std::string item(round16(20 + length), '\0');
  CdrPutHeader(item.data(), uint32_t(item.size()), length, CDR_CHAR1, 1);
  memcpy(&item[16], &length, 4);
  if (length) memcpy(&item[20], tmpl, length);
  return BuildSaveRequest(name, item);
}

}  // namespace proc120
