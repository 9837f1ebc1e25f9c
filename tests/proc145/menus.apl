# Menus of processor 145, headless: a menu bar with a cascading menu chosen by keys posted to
# its form, its items' properties (context help among them) and events, a second bar replacing
# the first, and the descriptions and popup items that are refused.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⎕FX 'R←W GET P' 'R←4⊃3⊃REQ ''AplGetProperty'' W P 0'
GET
      ⎕FX 'R←W ITEM P' 'R←4⊃3⊃REQ ''AplGetProperty'' W (1⊃P) 0 (2⊃P)'
ITEM
      ⎕FX 'R←W SETITEM P' 'R←2↑REQ ''AplSetProperty'' W (1⊃P) (3⊃P) (2⊃P)'
SETITEM
      ⎕FX 'R←KEY K' 'R←2↑REQ ''WinPostMsg'' D (1⊃K) (2⊃K) 0'
KEY
      ⎕FX 'R←NEXT' 'R←(3⊃REQ ''AplWaitMsg'' 0 0 0 0 0 5)[3 4 6]'
NEXT
      ⍝ A form with a menu bar: File with a cascading Recent menu, a separator and Exit; Edit with
      ⍝ a checked item and a disabled one.
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible' 0
      RECENT←(0 '&Recent')(11 'Alpha')(12 'Beta')
      FILE←(0 '&File')(1 '&Open')RECENT(0 0 4)(3 'E&xit')
      EDIT←(0 '&Edit')(21 '&Copy' 0 8192)(22 '&Paste' 256)(0 'Title' 0 8192)(23 'Gone' 4)
      M←2⊃REQ 'AplCreateMenu' D (FILE EDIT)
      M>0
1
      ⍝ Items are reached by their identifiers: text, check and enable states.
      M ITEM 'DATA' 12
Beta
      (M ITEM 'STATE CHECKED' 21),(M ITEM 'STATE CHECKED' 1),M ITEM 'STATE ENABLE' 22
1 0 0
      M SETITEM 'DATA' 12 'Gamma'
0 0
      M ITEM 'DATA' 12
Gamma
      M SETITEM 'DATA' 12 'Beta'
0 0
      ⍝ An item's context help: none at first, a text replaced by the next, in either text kind;
      ⍝ a value without a text form is refused and the old help stays.
      ⍴M ITEM 'CONTEXT HELP' 11
0
      M SETITEM 'CONTEXT HELP' 11 'Opens a file'
0 0
      M SETITEM 'CONTEXT HELP' 11 'Opens the first recent file'
0 0
      M ITEM 'CONTEXT HELP' 11
Opens the first recent file
      M SETITEM 'UNICODE CONTEXT HELP' 12 '⍴ Beta'
0 0
      M ITEM 'UNICODE CONTEXT HELP' 12
⍴ Beta
      M SETITEM 'CONTEXT HELP' 11 (2 2⍴⍳4)
0 4
      M ITEM 'CONTEXT HELP' 11
Opens the first recent file
      2↑REQ 'AplGetProperty' M 'DATA' 0 99
0 1
      ⍝ A separator has no identifier to reach it by.
      2↑REQ 'AplGetProperty' M 'DATA' 0 23
0 1
      ⍝ The menu's events name the program's data for each command.
      ⍴M GET 'EVENTS'
0 2
      X←2↑REQ 'AplSetProperty' M 'EVENTS' (4 2⍴1 'open' 12 'recent beta' 21 'copy' 22 'paste')
      ⍴M GET 'EVENTS'
4 2
      X←REQ 'AplWaitMsg' 0 0 0 0 1
      ⍝ F10 opens File; down twice reaches Recent, right opens it, down and Enter choose Beta.
      X←KEY¨(260 121)(256 40)(256 40)(256 39)(256 40)(256 13)
      NEXT
 273 12 recent beta 
      ⍝ Alt+E opens Edit by its mnemonic and C chooses Copy.
      X←KEY¨(262 101)(258 99)
      NEXT
 273 21 copy 
      ⍝ The disabled Paste cannot be chosen; Escape closes without a command.
      X←KEY¨(260 121)(256 39)(256 40)(256 40)(256 13)(260 121)(256 27)
      (3⊃REQ 'AplWaitMsg' 0 0 0 0 0 0)[3]
0
      ⍝ A second menu bar replaces the first and its menu window.
      M2←2⊃REQ 'AplCreateMenu' D (,⊂(0 '&Tools')(31 '&Run'))
      (2⊃REQ 'WinIsWindow' 0 M),2⊃REQ 'WinIsWindow' 0 M2
0 1
      2↑REQ 'AplGetProperty' M2 'DATA' 0 12
0 1
      ⍝ Descriptions that fail: an entry of one item, one of five items, a text, none at all.
      2↑REQ 'AplCreateMenu' D (,⊂,⊂'File')
4 0
      2↑REQ 'AplCreateMenu' D (,⊂1 'File' 0 0 0)
4 0
      2↑REQ 'AplCreateMenu' D 'x'
4 0
      2↑REQ 'AplCreateMenu' D
3 0
      2↑REQ 'AplCreateMenu' 12345 ,⊂1 'File'
4 0
      ⍝ Popup items that fail: a nested item of one item, a matrix, the desktop as window.
      2↑REQ 'AplPopupMenu' D 0 0 ((,⊂'File') 'Open')
3 0
      2↑REQ 'AplPopupMenu' D 0 0 (2 2⍴'ab' 'cd' 'ef' 'gh')
4 0
      2↑REQ 'AplPopupMenu' 1 0 0 ('Open' 'Close')
4 0
      2↑REQ 'WinDestroyWindow' D
0 1
      ⎕SVR 'G'
2
