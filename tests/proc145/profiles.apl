# INI-file profiles of processor 145, headless: keys written and read back, defaults, the
# names of sections and keys, keys and sections deleted, the echoed request and bad requests.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      F←'./p145_profile.ini'
      ⎕FX 'R←GET X' 'R←5⊃3⊃REQ (⊂''AplGetProfile''),(⊂F),X'
GET
      ⎕FX 'R←SET X' 'R←2↑REQ (⊂''AplSetProfile''),(⊂F),X'
SET
      ⍝ A clean start: both sections removed (nothing to remove is no error).
      SET 'Window' (⍳0) (⍳0)
0 0
      SET 'Colours' (⍳0) (⍳0)
0 0
      ⍝ Written, then read back; a missing key gives the default.
      SET 'Window' 'Left' '120'
0 0
      SET 'Window' 'Title' 'My application'
0 0
      SET 'Colours' 'Back' 'white'
0 0
      GET 'Window' 'Left' 'none'
120
      GET 'Window' 'Title' ''
My application
      GET 'Window' 'Width' 'none'
none
      GET 'Nowhere' 'Left' 'none'
none
      ⍝ Names: of the sections, of a section's keys; a section without keys is empty.
      GET '' 'x' ''
 Window Colours 
      GET 'Window' '' ''
 Left Title 
      ⍴GET 'Nowhere' '' ''
0
      ⍝ A key written again keeps its place; an empty text is a value, (⍳0) deletes the key.
      SET 'Window' 'Left' '80'
0 0
      SET 'Window' 'Title' ''
0 0
      GET 'Window' '' ''
 Left Title 
      ⍴GET 'Window' 'Title' 'none'
0
      SET 'Window' 'Left' (⍳0)
0 0
      GET 'Window' '' ''
 Title 
      ⍝ (⍳0) as the key deletes the section.
      SET 'Colours' (⍳0) (⍳0)
0 0
      GET '' '' ''
 Window 
      ⍝ The result echoes the request with the value as its fifth item.
      3⊃REQ 'AplGetProfile' F 'Window' 'Title' 'z'
 AplGetProfile ./p145_profile.ini Window Title   
      ⍝ Bad requests: a numeric value or section, a wrong item count; 7 items read the registry.
      SET 'Window' 'Left' 5
4 0
      SET 5 'Left' '1'
4 0
      2↑REQ 'AplSetProfile' F 'Window'
3 0
      2↑REQ 'AplGetProfile' 'a' 'b' 'c' 'd' 'e' 'f'
0 0
      SET 'Window' (⍳0) (⍳0)
0 0
      ⎕SVR 'G'
2
