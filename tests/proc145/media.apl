# Pictures, cursors, slider scales and ticks and month calendars through processor 145, headless:
# built-in faces, resources, refused libraries and files, picture lists, system cursors, ranges and bold days.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      ⎕FX 'R←W GET K' 'R←REQ ''AplGetProperty'' W K 0' 'R←(1+∨/0≠2↑R)⊃(4⊃3⊃R)(2↑R)'
GET
      ⎕FX 'R←W SET KV' 'R←2↑REQ ''AplSetProperty'' W (1⊃KV) (2⊃KV)'
SET
      ⎕FX 'R←D MAKE CS' 'R←2⊃REQ ''AplCreateControl'' D (1⊃CS) (2⊃CS) 0'
MAKE
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder min max' 0
      ⍝ PICTURE of buttons and texts: built-in faces from 7 (the resource library holds nine), the
      ⍝ runtime's icon for 1 to 6, resources of the runtime's own library, image files by type.
      B←D MAKE 'push button' 'default'
      T←D MAKE 'text' ''
      B GET 'PICTURE'
0 4
      B SET 'PICTURE' 7
0 0
      B GET 'PICTURE'
7
      B GET 'STYLE'
DEFAULT
      B SET 'PICTURE' 15
0 0
      B SET 'PICTURE' 16
0 4
      B SET 'PICTURE' 39
0 4
      B SET 'PICTURE' 0
0 4
      B GET 'PICTURE'
15
      B SET 'PICTURE' 1
0 0
      B SET 'PICTURE' ('bitmap' 1057 'keyres')
0 0
      B GET 'PICTURE'
 bitmap 1057 keyres 
      B SET 'PICTURE' ('icon' 1001 'KEYRES')
0 0
      B SET 'PICTURE' ('icon' 1001 'libc.so.6')
0 4
      B SET 'PICTURE' ('cursor' 1001 'keyres')
0 4
      B SET 'PICTURE' 'picture.doc'
0 4
      B SET 'PICTURE' 'no such file.png'
0 4
      B SET 'PICTURE' (,⊂'not an image')
0 4
      B SET 'PICTURE' ''
0 0
      B GET 'PICTURE'
0 4
      T SET 'PICTURE' 12
0 0
      T GET 'CLASS'
Text
      T SET 'PICTURE' ''
0 0
      T GET 'CLASS'

      ⍝ A dialog's PICTURE is its icon.
      D GET 'PICTURE'

      D SET 'PICTURE' ('icon' 1002 'keyres')
0 0
      D GET 'PICTURE'
 icon 1002 keyres 
      D SET 'PICTURE' ('bitmap' 1057 'keyres')
0 4
      ⍝ PICTURE LIST of a list view: built-in pictures 0 to 5; PICTURE INDEXES then within the list.
      V←D MAKE 'listview' ''
      V SET 'HEADINGS' (,⊂'Name')
0 0
      V SET 'DATA' (3 1⍴'ab' 'cd' 'ef')
0 0
      V SET 'PICTURE LIST' (0 1 2)
0 0
      V GET 'PICTURE LIST'
0 1 2
      V SET 'PICTURE INDEXES' (2 ¯1 0)
0 0
      V GET 'PICTURE INDEXES'
2 ¯1 0
      V SET 'PICTURE INDEXES' (3 0 0)
0 4
      V SET 'PICTURE LIST' (0 1 6)
0 4
      V GET 'PICTURE LIST'
0 1 2
      ⍝ CURSOR: system shapes 1 to 14, 0 or empty removes; a name without a dot changes nothing.
      B SET 'CURSOR' 12
0 0
      B GET 'CURSOR'
12
      B SET 'CURSOR' 15
0 4
      B SET 'CURSOR' 'hand'
0 0
      B GET 'CURSOR'
12
      B SET 'CURSOR' 'pointer.bmp'
0 4
      B SET 'CURSOR' 'nowhere.cur'
0 4
      B GET 'CURSOR'
12
      B SET 'CURSOR' 0
0 0
      B GET 'CURSOR'
0 4
      ⍝ A slider's scales: positions from creation, tick sizes one per position, tick texts.
      S←D MAKE 'slider' ''
      S GET 'DIMENSIONS' 'SHAFT POSITION'
 0 0 0  0 0 
      S SET 'DIMENSIONS' (10 20 30)
0 0
      S GET 'DIMENSIONS'
10 20 30
      S SET 'DIMENSIONS' (1 2 3.5)
0 4
      S SET 'DIMENSIONS' (1 2)
0 4
      S SET 'SHAFT POSITION' (5 6)
0 0
      S GET 'SHAFT POSITION'
5 6
      R←2⊃REQ 'AplCreateControl' D 'slider' '' 0 (5 3)
      R GET 'SCALE 1 TICKMARK SIZES'
0 0 0 0 0
      R SET 'SCALE 1 TICKMARK SIZES' (0 3 0 3 0)
0 0
      R GET 'SCALE 1 TICKMARK SIZES'
0 3 0 3 0
      R SET 'SCALE 1 TICKMARK SIZES' (1 0 0 1 0=1)
0 0
      R SET 'SCALE 1 TICKMARK SIZES' (0 1 2 3)
0 4
      R SET 'SCALE 2 TICKMARK SIZES' (¯1 0 1)
0 4
      R SET 'SCALE 2 TICKMARK SIZES' (0 1 2)
0 0
      ⍴¨R GET 'SCALE 2 TICKMARK TEXT'
 0  0  0 
      R SET 'SCALE 2 TICKMARK TEXT' ('low' 'mid' 'high')
0 0
      R GET 'SCALE 2 TICKMARK TEXT'
 low mid high 
      R SET 'SCALE 1 TICKMARK TEXT' ('a' 'b' 'c' 'd')
0 4
      R SET 'SCALE' 2
0 0
      R GET 'SCALE'
2
      R SET 'SCALE' 3
0 4
      ⍝ Month calendar: first day of the week, maximum selection count, today.
      M←D MAKE 'month' ''
      M SET 'FIRST DAY OF WEEK' 0
0 0
      M GET 'FIRST DAY OF WEEK'
0
      M SET 'FIRST DAY OF WEEK' 7
0 4
      M SET 'TODAY' (2009 12 24)
0 0
      M GET 'TODAY'
2009 12 24
      M SET 'TODAY' (2009 13 24)
0 4
      M GET 'TODAY'
2009 12 24
      N←D MAKE 'month' 'multiplesel'
      N SET 'MAXIMUM SELECTION COUNT' 14
0 0
      N GET 'MAXIMUM SELECTION COUNT'
14
      N SET 'MAXIMUM SELECTION COUNT' 0
0 4
      ⍝ RANGE, MONTH DELTA and HIGHLIGHTED DAYS.
      M GET 'RANGE'
0 4
      M SET 'RANGE' (2 3⍴2024 1 1 2024 12 31)
0 0
      M GET 'RANGE'
2024  1  1
2024 12 31
      M SET 'DATA' (2025 1 5)
0 4
      M SET 'DATA' (2024 5 10)
0 0
      M GET 'DATA'
2024 5 10
      M SET 'RANGE' (2 3⍴2024 12 31 2024 1 1)
0 4
      M SET 'RANGE' (1 3⍴2024 1 1)
0 4
      M GET 'MONTH DELTA'
1
      M SET 'MONTH DELTA' 3
0 0
      M GET 'MONTH DELTA'
3
      M SET 'MONTH DELTA' ¯1
0 4
      M GET 'HIGHLIGHTED DAYS'

      M SET 'HIGHLIGHTED DAYS' (2 3⍴2024 5 1 2024 5 31)
0 0
      M GET 'HIGHLIGHTED DAYS'
2024 5  1
2024 5 31
      M SET 'HIGHLIGHTED DAYS' (1 3⍴2024 13 1)
0 4
      M GET 'HIGHLIGHTED DAYS'
2024 5  1
2024 5 31
      M SET 'HIGHLIGHTED DAYS' (⍳0)
0 0
      ⍴M GET 'HIGHLIGHTED DAYS'
0
