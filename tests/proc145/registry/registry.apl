# Registry profiles of processor 145, headless, in a configuration folder of the test's own:
# values written and read back as bytes, the names of a key's subkeys and values, missing keys
# and values answered with the request, names that cannot leave the store, and bad requests.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⎕FX 'R←GET X' 'R←7⊃3⊃REQ (⊂''AplGetProfile''),X'
GET
      ⎕FX 'R←SET X' 'R←2↑REQ (⊂''AplSetProfile''),X'
SET
      ⎕FX 'LIST X;R' 'R←GET X' '⎕←''keys:'',∊'' '',¨1⊃R' '⎕←''values:'',∊'' '',¨2⊃R'
LIST
      ⍝ Written, then read back byte for byte; an empty text is an empty value.
      SET 'KaloTest' 'Editor' 'Window' 'Main' 'Title' 'My application'
0 0
      SET 'KaloTest' 'Editor' 'Window' 'Main' 'Left' '120'
0 0
      SET 'KaloTest' 'Editor' 'Window' 'Main' 'Empty' ''
0 0
      SET 'KaloTest' 'Editor' 'Window' 'Side' 'Left' '7'
0 0
      GET 'KaloTest' 'Editor' 'Window' 'Main' 'Title' ''
My application
      (⍴X),X←GET 'KaloTest' 'Editor' 'Window' 'Main' 'Left' ''
3 120
      ⍴GET 'KaloTest' 'Editor' 'Window' 'Main' 'Empty' ''
0
      ⍝ Written again: the new value replaces the old.
      SET 'KaloTest' 'Editor' 'Window' 'Side' 'Left' '9999'
0 0
      GET 'KaloTest' 'Editor' 'Window' 'Side' 'Left' ''
9999
      ⍝ An empty name lists the key: its subkeys, then its values, each in name order.
      LIST 'KaloTest' 'Editor' 'Window' 'Main' ''  ''
keys:
values: Empty Left Title
      LIST 'KaloTest' 'Editor' 'Window' '' '' ''
keys: Main Side
values:
      LIST 'KaloTest' 'Editor' '' 'ignored' 'ignored' ''
keys: Window
values:
      ⍝ A key or value that is not there is no error: the request comes back as it was.
      3⊃REQ 'AplGetProfile' 'KaloTest' 'Editor' 'Window' 'Main' 'Width' 'none'
 AplGetProfile KaloTest Editor Window Main Width none 
      2↑REQ 'AplGetProfile' 'KaloTest' 'Editor' 'Window' 'Main' 'Width' 'none'
0 0
      3⊃REQ 'AplGetProfile' 'KaloTest' 'Nowhere' 'Window' 'Main' '' ''
 AplGetProfile KaloTest Nowhere Window Main     
      ⍝ A backslash nests keys; slashes and dots stay inside the name.
      SET 'KaloTest' 'Tools\Grid' 'Opts' 'Cols' 'Width' '80'
0 0
      LIST 'KaloTest' 'Tools\Grid' 'Opts\Cols' '' '' ''
keys:
values: Width
      LIST 'KaloTest' 'Tools' '' '' '' ''
keys: Grid
values:
      GET 'KaloTest' 'Tools' 'Grid' 'Opts\Cols' 'Width' ''
80
      SET 'KaloTest' '..' 'a/b' '.' 'v/w' 'x'
0 0
      GET 'KaloTest' '..' 'a/b' '.' 'v/w' ''
x
      LIST 'KaloTest' '..' '' '' '' ''
keys: a/b
values:
      LIST 'KaloTest' '' '' '' '' ''
keys: .. Editor Tools
values:
      ⍝ Bad requests: the item count, a non-text placeholder, a name or value not text.
      2↑REQ 'AplGetProfile' 'KaloTest' 'Editor' 'Window' 'Main' 'Title'
3 0
      2↑REQ 'AplSetProfile' 'KaloTest' 'Editor' 'Window' 'Main' 'Title' 'x' 'y'
3 0
      2↑REQ 'AplGetProfile' 'KaloTest' 'Editor' 'Window' 'Main' 'Title' 0
4 0
      SET 'KaloTest' 'Editor' 'Window' 'Main' 'Title' 5
4 0
      SET 5 'Editor' 'Window' 'Main' 'Title' 'x'
4 0
      ⎕SVR 'G'
2
