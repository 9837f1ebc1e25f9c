// The file-name dialog with which a window names its file (the session log's): a text field
// filled from the owner's "KALO Property - Filename", an optional common-dialog hook that sees
// every message first and may refuse the name, and OK that takes a name only when its folder
// exists. The owner's name is replaced only by OK, never half.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kalo/mle.h>
#include <kalo/panekit.h>
#include <kalo/utf8.h>

namespace textwin {

namespace {

constexpr const char16_t* kHookProp = u"KALO Property - Dialog Hook";
constexpr const char16_t* kFilenameProp = u"KALO Property - Filename";
constexpr int kNameField = 6003, kHelpCommand = 9;
constexpr uintptr_t kRenameHelp = 1008;
constexpr WPARAM kScClose = 0xF060;

// The name as a path; false when it holds a lone surrogate, which no file name can.
bool pathOf(const std::u16string& name, std::string* path) {
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
    kalo::AppendUtf8(*path, c);
  }
  return true;
}

LPOFNHOOKPROC hookOf(HWND dlg) { return reinterpret_cast<LPOFNHOOKPROC>(GetPropW(dlg, kHookProp)); }

HWND ownerOf(HWND dlg) {
  HWND o = GetWindow(dlg, GW_OWNER);
  return uint32_t(o) ? o : GetParent(dlg);
}

// Tells the hook a file-dialog notification about the name; its answer.
UINT_PTR notifyHook(HWND dlg, UINT code, WCHAR* name) {
  LPOFNHOOKPROC hook = hookOf(dlg);
  if (!hook) return 0;
  OPENFILENAMEW ofn{};
  ofn.lStructSize = 88;
  ofn.hwndOwner = ownerOf(dlg);
  ofn.lpstrFile = name;
  ofn.nMaxFile = 261;
  ofn.lCustData = 2;  // the file-name dialog, not the system's file dialog
  OFNOTIFYW n{};
  n.hdr.hwndFrom = dlg;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lpOFN = &ofn;
  n.pszFile = name;
  SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 0);
  UINT_PTR r = hook(dlg, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  return r ? r : UINT_PTR(GetWindowLongPtrW(dlg, DWLP_MSGRESULT));
}

// Whether the name can be a file: it exists, or its folder does. The refusal shown, or "".
std::u16string refusal(const std::u16string& name) {
  std::string path;
  if (!pathOf(name, &path) || path.empty()) return u"Invalid filename";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return {};
  }
  int err = errno;
  if (err == ENOENT || err == ENOTDIR) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(folder.c_str(), F_OK) == 0 && err == ENOENT) return {};  // a new file in a folder that is there
    return u"Invalid filename";
  }
  char text[64];
  snprintf(text, sizeof text, "CreateFile failed.  LastError: %d", err);
  return {text, text + strlen(text)};
}

}  // namespace

INT_PTR RenameDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    auto hook = reinterpret_cast<LPOFNHOOKPROC>(lp);
    if (hook) SetPropW(dlg, kHookProp, reinterpret_cast<HANDLE>(hook));
    SendDlgItemMessageW(dlg, kNameField, EM_LIMITTEXT, 260, 0);
    if (const auto* now = static_cast<const char16_t*>(GetPropW(ownerOf(dlg), kFilenameProp)))
      SetDlgItemTextW(dlg, kNameField, now);
    WCHAR name[261] = {};
    GetDlgItemTextW(dlg, kNameField, name, 261);
    notifyHook(dlg, CDN_INITDONE, name);
    return 1;
  }
  if (LPOFNHOOKPROC hook = hookOf(dlg); hook && hook(dlg, m, wp, lp) != 0) return 1;
  switch (m) {
    case WM_HELP: ShowDialogHelp(dlg, kRenameHelp); return 1;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kHelpCommand: ShowDialogHelp(dlg, kRenameHelp); return 1;
        case IDOK: {
          WCHAR name[261] = {};
          GetDlgItemTextW(dlg, kNameField, name, 261);
          std::u16string why = refusal(name);
          if (!why.empty()) {
            MessageBoxW(dlg, why.c_str(), u"KALO Message", MB_OK | MB_ICONEXCLAMATION);
            return 1;
          }
          if (notifyHook(dlg, CDN_FILEOK, name) != 0) return 1;
          HWND owner = ownerOf(dlg);
          std::u16string text(name);
          auto* copy = static_cast<char16_t*>(calloc(text.size() + 1, sizeof(char16_t)));
          if (!copy) return 1;
          std::char_traits<char16_t>::copy(copy, text.c_str(), text.size());
          free(RemovePropW(owner, kFilenameProp));
          SetPropW(owner, kFilenameProp, copy);
          AplEndDialog(dlg, IDOK);
          return 1;
        }
        case IDCANCEL: AplEndDialog(dlg, IDCANCEL); return 1;
        default: return 0;
      }
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == kScClose) {
        AplEndDialog(dlg, IDCANCEL);
        return 1;
      }
      return 0;
    case WM_CLOSE: AplEndDialog(dlg, IDCANCEL); return 1;
    case WM_DESTROY: RemovePropW(dlg, kHookProp); return 0;
    default: return 0;
  }
}

}  // namespace textwin
