# Processor 207's picture orders (headless): image data of the kit's formats written and read back,
# bitmap files, a metafile file, and MENU's printer settings with a print to a PDF file.
CLEAR WS
      207 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←DO X' 'G←X' 'R←G'
DO
      ⎕FX 'R←CODES X' 'R←↑¨X'
CODES
      WAIT
      DO 'OPEN' (0 'Files' 64 48)
 0  1 
      CODES DO 'CLEAR' 0 'COLOR' 2 'BEGAREA' '' 'BOX' (32 24) 'ENDAREA' ''
0 0 0 0 0 0
      ⍝ GRDATA writes the picture of a rectangle in a format and reads it back.
      R←DO 'GRDATA' ('Bitmap' 0 0 32 24)
      ↑R
0
      'BM'≡2↑2⊃R
1
      2⊃DO 'GRDATA' ('bitmap' (2⊃R))
32 24
      CODES DO 'CLEAR' 0 'GRDATA' ('Bitmap' 32 24 32 24 (2⊃R))
0 0 0
      C←2⊃DO 'IMAGE' (0 0 63 47)
      ⍴C
48 64
      ⎕AV⍳C[1 48;1 33 64]
1 3 3
1 1 1
      P←2⊃DO 'GRDATA' ('PCX' 0 0 64 48)
      2⊃DO 'GRDATA' ('PCX' P)
64 48
      CODES DO 'GRDATA' ('NOSUCH' 0 0 8 8) 'GRDATA' ('Bitmap' 0 0 0 8) 'GRDATA' ('Bitmap' 1 2 3) 'GRDATA' 'x' 'GRDATA' (1 2⍴'Bitmap' 'x')
39 39 39 33 34 34
      CODES DO 'GRDATA' ('Bitmap' 0 0 8 8 5) 'GRDATA' ('Bitmap' 'not an image')
39 32 39
      ⍝ BITMAP writes a bitmap file, tells its size and draws it.
      R←DO 'BITMAP' ('/tmp/kalo207_test.bmp' 0 47 31 24)
      ↑R
0
      ⍴2⊃R
24 32
      2⊃DO 'BITMAP' '/tmp/kalo207_test.bmp'
32 24
      CODES DO 'CLEAR' 0 'MOVE' (0 0) 'BITMAP' ('/tmp/kalo207_test.bmp' 32 24)
0 0 0 0
      CODES DO 'BITMAP' '/nonexistent/x.bmp' 'BITMAP' '' 'BITMAP' (2 2⍴'ab') 'BITMAP' 5 'BITMAP' (⊂'x') 'BITMAP' '/etc/hostname'
39 31 33 34 32 31 39
      ⍝ PRINT into a metafile file; MENU's printer attributes.
      DO 'PRINT' '/tmp/kalo207_test.emf'
 0    
      DO 'PLAY' '/tmp/kalo207_test.emf'
 0    
      DO 'MENU' ('PRINTER SETUP' 'OUTPUT' '')
 0 PRINTER 
      DO 'MENU' ('PRINTER SETUP' 'OUTPUT' 'FILE')
 0 FILE 
      DO 'MENU' ('PRINTER SETUP' 'ORIENTATION' 'LANDSCAPE')
 0 LANDSCAPE 
      DO 'MENU' ('PRINTER SETUP' 'ORIENTATION' '')
 0 LANDSCAPE 
      DO 'MENU' ('PRINTER SETUP' 'FILENAME' '/tmp/kalo207_test.pdf')
 0 /tmp/kalo207_test.pdf 
      CODES DO 'MENU' ('PRINTER SETUP' 'FILENAME' '/nonexistent/x.pdf') 'MENU' ('PRINTER SETUP' 'OUTPUT' 'DISK') 'MENU' ('PRINTER' 'OUTPUT' '') 'MENU' ('PRINTER SETUP' 'OUTPUT') 'MENU' 'SAVE' 'MENU' 'paste'
39 39 32 32 32 32 32
      DO 'MENU' 'PRINT'
 0    
      0<⍴2⊃DO 'MENU' ('PRINTER SETUP' 'PRINTERS' '')
1
