// Font files made available to this process alone (AddFontResourceExW with FR_PRIVATE): the
// file joins fontconfig's application fonts and the layer's font map is told to look again, so
// the file's families are found by name from then on. Nothing is installed for other programs.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>

#include "kalo/wl_resource.h"
#include "wl_gdi.h"
#include "wl_internal.h"

int AddFontResourceExW(LPCWSTR name, DWORD flags, void*) {
  if (!name || !(flags & FR_PRIVATE)) return 0;  // fonts shared with other programs are not ours to add
  std::string path = kalo::wl::utf8(name, std::char_traits<char16_t>::length(name));
  struct stat st;
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::lock_guard lk(kalo::wl::textMutex());
  FcConfig* config = FcConfigGetCurrent();
  FcFontSet* before = FcConfigGetFonts(config, FcSetApplication);
  int had = before ? before->nfont : 0;
  if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) return 0;
  FcFontSet* after = FcConfigGetFonts(config, FcSetApplication);
  int added = (after ? after->nfont : 0) - had;
  PangoFontMap* fm = pango_context_get_font_map(kalo::wl::pangoContext());
  if (PANGO_IS_FC_FONT_MAP(fm)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fm));
  pango_context_changed(kalo::wl::pangoContext());
  return added > 0 ? added : 0;
}
