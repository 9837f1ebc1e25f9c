# Processor 207's drawing orders (headless): lines, arcs and sectors, pels, boxes, areas, markers,
# text and its box, images drawn and read back, and the codes of bad arguments.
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
      DO 'OPEN' (0 'Drawing' 200 100)
 0  1 
      ⍝ DRAW (0 x y) moves without drawing, (1 x y) and (x y) draw from the current position.
      2⊃DO 'DRAW' (0 5 5) 'MOVE' (⍳0)
 0    
      3⊃DO 'DRAW' (1 20 30) 'MOVE' (⍳0)
 0  20 30 
      3⊃DO 'DRAW' (40 30) 'MOVE' (⍳0)
 0  40 30 
      ⍝ A polyline ends at its last row; flagged rows too.
      3⊃DO 'DRAW' (3 2⍴10 10 50 10 50 50) 'MOVE' (⍳0)
 0  50 50 
      3⊃DO 'DRAW' (2 3⍴0 60 60 1 70 70) 'MOVE' (⍳0)
 0  70 70 
      CODES DO 'DRAW' (1 4⍴⍳4) 'DRAW' (2 2 2⍴1) 'DRAW' (⍳0) 'DRAW' 'ab' 'DRAW' (1 2 3 4)
34 33 34 33 32 33
      ⍝ ARC, SECTOR and WEDGE: six numbers, radii not negative.
      CODES DO 'ARC' (50 50 10 10 0 90) 'ARC' (50 50 ¯1 10 0 90) 'SECTOR' (50 50 10 ¯1 0 90) 'WEDGE' (50 50 10 10 0 45) 'ARC' (1 2 3) 'ARC' (2 3⍴1)
39 0 39 39 0 33 34
      ⍝ SETPEL: (colour x y) rows.
      CODES DO 'SETPEL' (4 5 5) 'SETPEL' (2 3⍴4 6 6 4 7 7) 'SETPEL' (1 2) 'SETPEL' (2 2 3⍴1) 'SETPEL' (300 5 5)
34 0 0 33 34 32
      ⍝ MOVE and BOX.
      DO 'MOVE' (100 50)
 0  100 50 
      CODES DO 'MOVE' (1 2 3) 'MOVE' (1 2⍴1 2)
34 33 34
      DO 'BOX' (120 70)
0 0
      CODES DO 'BOX' (120 70 5 5) 'BOX' 1 'BOX' (1 2⍴1)
34 0 33 34
      ⍝ Areas: empty character vectors; an END without a BEGIN is the window's 52.
      CODES DO 'BEGAREA' '' 'DRAW' (3 2⍴10 10 30 10 20 30) 'ENDAREA' ''
0 0 0 0
      CODES DO 'ENDAREA' '' 'BEGAREA' 'x' 'BEGAREA' (⍳0) 'BEGAREA' (1 0⍴'')
52 52 34 32 34
      ⍝ MARKER sets the kind, draws at points, and answers the kind in force.
      DO 'MARKER' 3
0 3
      DO 'MARKER' (⍳0)
0 3
      CODES DO 'MARKER' (10 10) 'MARKER' (2 2⍴10 10 20 20) 'MARKER' (1 3⍴1 30 30) 'MARKER' (1 2 3) 'MARKER' 2.5
33 0 0 0 33 32
      ⍝ WRITE draws and QWRITE measures; both answer the text's box.
      R←DO 'WRITE' 'Kalo' 'QWRITE' 'Kalo' 'QWRITE' 'KaloKalo'
      CODES R
0 0 0 0
      ⍝ The box moves with the current position; its width is the text's.
      (-/(2⊃2⊃R)[5 1])=-/(2⊃3⊃R)[5 1]
1
      (-/(2⊃4⊃R)[5 1])>-/(2⊃3⊃R)[5 1]
1
      ⍝ QWRITE after a failed WRITE measures its own text.
      R←DO 'QWRITE' 'Kalo' 'WRITE' 5 'QWRITE' 'Kalo'
      CODES R
32 0 32 0
      ⍴2⊃3⊃R
0
      (2⊃2⊃R)≡2⊃4⊃R
1
      ⍝ IMAGE draws a character matrix of colour indexes, top row first, and reads one back.
      DO 'CLEAR' 0
 0  0 
      DO 'MOVE' (150 10)
 0  150 10 
      DO 'IMAGE' (2 3⍴⎕AV[1 2 3 4 5 6])
 0    
      ⎕AV⍳2⊃DO 'IMAGE' (150 11 152 10)
1 2 3
4 5 6
      CODES DO 'IMAGE' (1 2 3) 'IMAGE' (2 2⍴1) 'IMAGE' 'abc' 'IMAGE' (0 0⍴'') 'IMAGE' (⊂'x')
34 33 32 34 33 34
      ⍝ PLAY a file that is not there.
      DO 'PLAY' '/nonexistent/x.emf'
 1    
