// The session manager's dialog editor: a one-byte character variable holding a dialog template
// is edited in the dialog editor control (child 32776) inside an editor frame whose shared
// variable "PROC120_EDIT" carries the fetch and the save. The template of a new variable and the
// save request are pure and testable without a window; what is saved is always built from the
// editor's live dialog, so a saved value is a template the reader accepts.
#pragma once
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/panekit.h>

namespace proc120 {

// The template of a new dialog variable: a dialog titled "Dialog Title".
std::vector<uint8_t> DefaultDialogTemplate();
// Whether a value is a one-byte character vector holding a sound dialog template.
bool IsDialogTemplateValue(const CdrHeader* value);
// Whether a fetch answer gives a variable whose value is such a template.
bool FetchAnswerIsDialog(const std::string& answer);
// The save request (4 2) name template, the template as a one-byte character vector.
std::string BuildDialogSaveRequest(std::u16string_view name, const uint8_t* tmpl, uint32_t length);

// ---- The window ---------------------------------------------------------------------------------

// Opens a dialog editor for the name: offers the editor variable beside the session variable,
// fetches the template (a new name starts from the default one) and shows it. 1 an editor of the
// name was open and is activated, 0 opened, -1 refused with a message, -2 a failure.
// openingVar: the command channel to tell of the editor's events, or null.
int OpenDialogEditor(HWND status, HWND sessionFrame, std::u16string_view name, HWND openingVar, HWND* out = nullptr);
// Creates the dialog editor control of an editor frame on the template: 0, or 1 when the control
// cannot be made from it.
int CreateDialogEditor(HWND editor, const uint8_t* tmpl);
LRESULT DialogEditorFrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Saves the template of the edited dialog into the variable: 0 saved, 1 not.
int SaveDialogTemplate(HWND editor);
// Loads a bitmap of the resource library as a menu item's picture: 1 when it cannot, else 0.
// The bitmap lives until ReleaseMenuItemBitmaps of the menu (or the item's next picture).
int SetMenuItemBitmap(HMENU menu, UINT item, int bitmapId);
// Frees the pictures SetMenuItemBitmap gave the menu's items, once the menu is gone.
void ReleaseMenuItemBitmaps(HMENU menu);
// The dialog editor menu's items and the bitmaps of the resource library they show.
std::span<const std::pair<UINT, int>> DialogEditorItemBitmaps();
// The open dialog editors and the one of a name (or null).
std::vector<HWND> DialogEditors();
// Makes the saves asked for while the interpreter ran, once it is back at its prompt.
void SaveDialogEditorsAtPrompt();
HWND FindDialogEditor(std::u16string_view name);
std::u16string DialogEditorName(HWND editor);
// What runs after every successful save (the watch windows' refresh); null: nothing.
void SetDialogEditorAfterSave(void (*refresh)());
// The editor's state for a test's eyes: title, modified flag, and in frame-window pixels the
// palette's and the dialog's client origins, the dialog's client size, then each control's id,
// kind and rectangle in the dialog's client pixels, the selection last.
std::string DescribeDialogEditor(HWND editor);

}  // namespace proc120
