# Processor 207's window orders (headless): OPEN in its own frame and its bad arguments, CLOSE,
# VIEW, WINDOW, SCISSOR and QUERY.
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
      ⍝ OPEN with an empty argument only asks whether the window is open.
      DO 'OPEN' (⍳0)
 0  0 
      DO 'OPEN' 1
 0  1 
      DO 'OPEN' ''
 0  1 
      ⍝ Bad OPEN arguments: a mode not alone, three numbers, a host that is no window, a matrix.
      CODES DO 'OPEN' (1 5) 'OPEN' (1 2 3) 'OPEN' 123456 'OPEN' (1 1⍴1) 'OPEN' (⊂'x') 'OPEN' (7 'x')
34 32 33 30 34 32 30
      ⍝ A titled frame with its own graphic area; QUERY reports its size.
      DO 'OPEN' (0 'Plot' 300 200)
 0  1 
      R←DO 'QUERY' ''
      2⊃R
Microsoft Windows
      3⊃R
1 300 200 65536 8 256 19 19 96 96
      ⍝ WINDOW: the window area and the world window, queried and set.
      DO 'WINDOW' (⍳0)
 0  0 0 299 199 0 0 299 199 
      CODES DO 'WINDOW' (0 0 299 199 ¯10 ¯10 10 10) 'WINDOW' (1 2 3 4 5 6 7) 'WINDOW' (2 4⍴1)
34 0 33 34
      2⊃DO 'WINDOW' (⍳0)
0 0 299 199 ¯10 ¯10 10 10
      ⍝ VIEW sets the viewport and answers the one in force; 'OFF' without 'ON' changes nothing.
      DO 'VIEW' (0 0 0.5 0.5)
 0  0 0 0.5 0.5 
      DO 'VIEW' 'OFF'
 0  0 0 0.5 0.5 
      CODES DO 'VIEW' 'ON' 'VIEW' 'OFF' 'VIEW' 'on' 'VIEW' (1 2 3) 'VIEW' (2 2⍴1) 'VIEW' 5
34 0 0 32 33 34 34
      DO 'VIEW' (0 0 1 1)
 0  0 0 1 1 
      ⍝ SCISSOR: query, set, and the wrong shapes.
      DO 'SCISSOR' (⍳0)
 0  0 0 0 0 
      DO 'SCISSOR' (¯5 ¯5 5 5)
 0  ¯5 ¯5 5 5 
      DO 'SCISSOR' ''
 0  ¯5 ¯5 5 5 
      CODES DO 'SCISSOR' (2 2⍴1) 'SCISSOR' (1 2) 'SCISSOR' 'ab' 'SCISSOR' (⊂1 2 3 4)
34 34 33 33 34
      ⍝ CLOSE takes an empty character vector only; after it drawing answers 51 and QUERY the screen.
      CODES DO 'CLOSE' 'xy' 'CLOSE' 'x' 'CLOSE' (1 0⍴'') 'CLOSE' (⍳0)
34 33 34 34 32
      CODES DO 'CLOSE' '' 'DRAW' (5 5) 'OPEN' (⍳0)
51 0 51 0
      3⊃DO 'QUERY' ''
1 1024 768 65536 8 256 19 19 96 96
      CODES DO 'QUERY' 'x' 'QUERY' (⍳0)
34 34 32
      ⍝ A Unicode frame.
      DO 'OPEN' ¯1
 0  ¯1 
