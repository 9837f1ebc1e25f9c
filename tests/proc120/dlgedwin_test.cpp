// The dialog editor's values without a window: the new variable's template, which values go to
// the dialog editor, and the save request that carries a template back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kalo/dlgtpl.h>

#include "dlgedwin.h"
#include "sessdebug.h"

namespace {

using proc120::BuildDialogSaveRequest;
using proc120::DefaultDialogTemplate;
using proc120::FetchAnswerIsDialog;
using proc120::IsDialogTemplateValue;

// A simple array item: header, axes, then the data, padded to 16 bytes.
std::string item(int type, int rank, const std::vector<uint32_t>& dims, const void* data, size_t bytes) {
  uint32_t count = 1;
  for (uint32_t d : dims) count *= d;
  // One axis and 61 data bytes make 16 + 4 + 61 = 81, rounded up to 96; the padding stays zero.
  std::string v(round16(uint32_t(16 + 4 * dims.size() + bytes)), '\0');
  CdrPutHeader(v.data(), uint32_t(v.size()), count, type, rank);
  for (size_t i = 0; i < dims.size(); ++i) memcpy(&v[16 + 4 * i], &dims[i], 4);
  if (bytes) memcpy(&v[16 + 4 * dims.size()], data, bytes);
  return v;
}
// The pointer looks into the string's own buffer, so the string must outlive it and not be resized
// meanwhile.
const CdrHeader* head(const std::string& v) { return reinterpret_cast<const CdrHeader*>(v.data()); }

// A fetch answer (0 2) value, as the interpreter sends it.
std::string answer(const std::string& value) {
  int32_t pair[2] = {0, 2};
  std::string p = item(CDR_INT, 1, {2}, pair, 8);
  std::string v(32, '\0');
  // The outer header counts the whole answer, though v holds only its first 32 bytes. With a
  // 96-byte value that is 32 + 32 + 96 = 160.
  uint32_t size = uint32_t(32 + p.size() + value.size());
  CdrPutHeader(v.data(), size, 2, CDR_NESTED, 1);
  // Offsets run from the start of the outer block: the pair sits at 32 and, being 16 + 4 + 8 = 28
  // bytes padded to 32, puts the value at 64.
  uint32_t two = 2, first = 32, second = uint32_t(32 + p.size());
  memcpy(&v[16], &two, 4);
  memcpy(&v[20], &first, 4);
  memcpy(&v[24], &second, 4);
  return v + p + value;
}

TEST(DialogEditorValues, TheNewVariableIsADialogTitledDialogTitle) {
  std::vector<uint8_t> t = DefaultDialogTemplate();
  ASSERT_EQ(t.size(), 61u);
  // The template opens with its own length, low byte first.
  EXPECT_EQ(t[0] | (t[1] << 8), 61);
  EXPECT_EQ(IsDlgTemplate(uint32_t(t.size()), t.data()), 1);
  EXPECT_EQ(std::string(t.begin() + 44, t.begin() + 56), "Dialog Title");
}

TEST(DialogEditorValues, OnlyOneByteVectorsHoldingASoundTemplateGoToTheDialogEditor) {
  std::vector<uint8_t> t = DefaultDialogTemplate();
  uint32_t n = uint32_t(t.size());
  std::vector<uint32_t> wide(t.begin(), t.end());
  // The cut copy is 58 bytes but its length word still says 61; badLength keeps all 61 bytes and
  // says 60 (0x3C). Each breaks the agreement from a different side.
  std::vector<uint8_t> cut(t.begin(), t.end() - 3), badLength = t;
  badLength[0] = 0x3C;
  const struct {
    const char* what;
    std::string value;
    bool dialog;
  } cases[] = {
      {"the template", item(CDR_CHAR1, 1, {n}, t.data(), n), true},
      {"its bytes as four-byte characters", item(CDR_CHAR4, 1, {n}, wide.data(), 4 * n), false},
      {"a one-row matrix of them", item(CDR_CHAR1, 2, {1, n}, t.data(), n), false},
      {"cut short", item(CDR_CHAR1, 1, {n - 3}, cut.data(), n - 3), false},
      {"a length word that disagrees", item(CDR_CHAR1, 1, {n}, badLength.data(), n), false},
      {"ordinary text", item(CDR_CHAR1, 1, {5}, "Hello", 5), false},
  };
  // Each value is judged twice, bare and wrapped in a fetch answer, and both paths must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(IsDialogTemplateValue(head(c.value)), c.dialog) << c.what;
    EXPECT_EQ(FetchAnswerIsDialog(answer(c.value)), c.dialog) << c.what;
  }
  // A block whose count claims more bytes than it holds is refused before the template is read.
  std::string lying = item(CDR_CHAR1, 1, {n}, t.data(), n);
  // The block itself stays 96 bytes long, so only the count is false.
  reinterpret_cast<CdrHeader*>(lying.data())->count = 4096;
  EXPECT_FALSE(IsDialogTemplateValue(head(lying)));
  // Five bytes cannot hold even the 16-byte header, so the length has to be checked before any
  // field is read.
  EXPECT_FALSE(FetchAnswerIsDialog("short"));
}

// Takes the request apart again: a nested value of three items, the integer pair 4 2, the name and
// the template.
TEST(DialogEditorValues, TheSaveRequestCarriesTheTemplateAsOneByteCharacters) {
  std::vector<uint8_t> t = DefaultDialogTemplate();
  std::string r = BuildDialogSaveRequest(u"DLG", t.data(), uint32_t(t.size()));
  int form = -1;
  ASSERT_EQ(CdrValidate(r.data(), r.size(), &form), CDR_OK);
  const CdrHeader* v = head(r);
  ASSERT_EQ(v->type, CDR_NESTED);
  ASSERT_EQ(v->count, 3u);
  const CdrHeader* code = CdrSubC(v, 0);
  ASSERT_EQ(code->type, CDR_INT);
  const auto* pair = static_cast<const int32_t*>(CdrDataC(code));
  EXPECT_EQ(pair[0], 4);
  EXPECT_EQ(pair[1], 2);
  const CdrHeader* name = CdrSubC(v, 1);
  // The name went in as UTF-16 and is read back as one-byte characters, with its length taken from
  // count and not from a terminator.
  EXPECT_EQ(std::string(static_cast<const char*>(CdrDataC(name)), name->count), "DLG");
  const CdrHeader* value = CdrSubC(v, 2);
  EXPECT_EQ(value->size % 16, 0u);
  // The value sent must pass the same test that sends a fetched value to the dialog editor, so a
  // saved dialog can be opened again.
  EXPECT_TRUE(IsDialogTemplateValue(value));
  EXPECT_EQ(memcmp(CdrDataC(value), t.data(), t.size()), 0);
}

}  // namespace
