# The order protocol of processor 207 (headless): values refused as a whole, one and several
# orders, the unsigned highest code, order names in any case, and orders of a closed window.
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
      ⍝ A value that is no list of pairs is refused as a whole and no order of it runs.
      DO 'OPEN'
 32    
      DO 'OPEN' 1 'DRAW'
 33    
      DO 0⍴⊂''
 33    
      DO 'OPEN 1'
 32    
      DO 2 2⍴'OPEN' 1 'DRAW' (5 5)
 34    
      DO 'OPEN' (⍳0)
 0  0 
      ⍝ One pair answers its own result; more answer (highest, ⍳0) first.
      DO 'DRAW' (5 5)
 51    
      R←DO 'OPEN' (⍳0) 'DRAW' (5 5)
      ⍴R
3
      CODES R
51 0 51
      (↑R)≡51 (⍳0)
1
      ⍝ Names ignore letter case; a name not in the table, or a number, is refused and the next order runs.
      R←DO 'open' 1 'Arc' (10 10 5 5 0 90) 'COLOUR' 3 'color' (⍳0) 'PLOT' 1 5 (⍳0) 'MOVE' (⍳0)
      CODES R
32 0 0 0 0 31 32 0
      R[5 8]
  0  3    0  0 0  
      ⍝ The highest code is taken unsigned: 37 outranks 33, and 0 ranks below all.
      CODES DO 'ESCAPE' 1 'ARC' (1 2 3) 'DRAW' (1 2 3 4)
37 37 33 33
      CODES DO 'MOVE' (1 1) 'MOVE' (⍳0)
0 0 0
      ⍝ A drawing order of a closed window answers 51; CLOSE, QUERY, LOAD and OPEN run closed.
      R←DO 'CLOSE' '' 'DRAW' (5 5) 'QUERY' '' 'LOAD' 'x' 'OPEN' (⍳0)
      CODES R
51 0 51 0 37 0
      ⍝ A frame takes value after value.
      CODES DO 'OPEN' 1 'DRAW' (5 5)
0 0 0
      CODES DO 'DRAW' (1 2 3 4) 'DRAW' (10 10)
33 33 0
