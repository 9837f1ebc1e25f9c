# Processor 207's attribute orders (headless): colour, line type, pattern, mix, retention, pointer
# shape, USE and ESCAPE, fonts and font slots, the colour map and the palette.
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
      DO 'OPEN' 1
 0  1 
      ⍝ COLOR sets an index (COLOUR is the same order) and answers the index in force.
      DO 'COLOR' 4
 0  4 
      DO 'COLOUR' (⍳0)
 0  4 
      CODES DO 'COLOR' 300 'COLOR' 'NOSUCH' 'COLOR' (⍳0)
39 39 31 0
      ⍝ LINETYPE: (width type) with an integral type.
      DO 'LINETYPE' (1 2)
 0  1 2 
      DO 'LINETYPE' (⍳0)
 0  1 2 
      CODES DO 'LINETYPE' (1 2.5) 'LINETYPE' 1 'LINETYPE' (1 2⍴1 2)
34 32 34 34
      ⍝ PATTERN, MIX, RETAIN, CURSOR: set and query.
      DO 'PATTERN' 5
0 5
      DO 'PATTERN' (⍳0)
0 5
      DO 'MIX' 3
0 3
      CODES DO 'MIX' 4 'MIX' ¯1 'MIX' 1.5
39 39 39 32
      DO 'MIX' (⍳0)
0 3
      CODES DO 'RETAIN' 0 'RETAIN' 2
32 0 32
      DO 'RETAIN' (⍳0)
0 0
      DO 'RETAIN' 1
 0    
      CODES DO 'CURSOR' 2 'CURSOR' 'x' 'CURSOR' (1 0⍴'') 'CURSOR' (⍳0)
34 0 34 34 33
      DO 'CURSOR' ''
0 2
      ⍝ USE accepts 0 and '' only; ESCAPE and LOAD answer 37 whatever the argument.
      DO 'USE' 0
 0    
      DO 'USE' ''
0 0
      CODES DO 'USE' 1 'USE' 'x' 'USE' (1 0⍴'') 'ESCAPE' (⍳0) 'LOAD' (2 2⍴⍳4)
37 32 34 34 37 37
      ⍝ FONT: a name sets the face with every value 0 but the width factor; at most 12 characters.
      DO 'FONT' 'DEFAULT'
 0    
      R←2⊃DO 'FONT' (⍳0)
      ⍴R
13
      R[1 2 3 8]
 DEFAULT      13 0 1 
      CODES DO 'FONT' 'ABCDEFGHIJKLM' 'FONT' (1 10) 'FONT' (0 10 0 1.5) 'FONT' (2 2⍴0) 'FONT' (10⍴0)
34 33 32 32 34 33
      CODES DO 'FONT' (0 12 0 0 0) 'FONT' ('DEFAULT' 12 45)
0 0 0
      R←2⊃DO 'FONT' (⍳0)
      R[2 3]
12 45
      ⍝ FONTDEF: slots, and a reset that needs ¯1.
      R←2⊃DO 'FONTDEF' (⍳0)
      ⍴¨R
 1 2  1 12  1 128 
      CODES DO 'FONTDEF' ('MINE' 'DejaVu Sans') 'FONTDEF' ('MINE' ¯1)
0 0 0
      CODES DO 'FONTDEF' ('A' 2) 'FONTDEF' (1 2) 'FONTDEF' ('ABCDEFGHIJKLM' 'x') 'FONTDEF' ('A' 'x' 'y')
33 32 32 33 32
      ⍝ COLMAP: an entry, set from components or a colour name, a matrix from entry 0, a reset.
      DO 'COLMAP' 5
 0   5 5 1000 1000 0 
      DO 'COLMAP' (5 100 200 300)
 0    
      DO 'COLMAP' 5
 0   5 69 285 142 333 
      DO 'COLMAP' (5 'RED')
 0    
      DO 'COLMAP' 5
 0   5 7 1000 0 0 
      CODES DO 'COLMAP' (2 3⍴0 0 0 500 500 500)
0 0
      DO 'COLMAP' 1
 0   1 21 509 509 509 
      DO 'COLMAP' ¯1
 0    
      DO 'COLMAP' 1
 0   1 1 667 667 667 
      ⍴2⊃DO 'COLMAP' (⍳0)
256 5
      CODES DO 'COLMAP' (1 2 3) 'COLMAP' (2 5⍴1) 'COLMAP' (1 1 1⍴1) 'COLMAP' (5 'NOSUCHCOLOUR') 'COLMAP' 'x'
34 33 33 34 33 32
      ⍝ PALETTE: the same shapes with rows of four.
      ⍴2⊃DO 'PALETTE' (⍳0)
256 4
      ⍴2⊃DO 'PALETTE' 3
1 4
