# Processor 207's WAIT and POINT (headless): a look without waiting, a time-out after which the
# value goes on, and the codes of bad arguments.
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
      ⍝ WAIT and POINT before OPEN answer 51.
      CODES DO 'WAIT' 0 'POINT' (⍳0)
51 51 51
      DO 'OPEN' (0 'Input' 100 100)
 0  1 
      ⍝ WAIT 0 looks once: nothing queued, no button held.
      DO 'WAIT' 0
 0  0 0 0 99 
      ⍝ A time-out answers (0, elapsed seconds, x, y) after about that time; the orders after it run.
      T←⎕AI[3]
      R←DO 'WAIT' 1.2 'MOVE' (⍳0)
      CODES R
0 0 0
      (2⊃2⊃R)[1 3 4]
0 0 99
      (2⊃2⊃R)[2]∊1 2
1
      (⎕AI[3]-T)≥1100
1
      ⍝ Bad WAIT arguments.
      CODES DO 'WAIT' ¯1 'WAIT' (1 2) 'WAIT' (1 1⍴1) 'WAIT' 'x'
34 32 33 34 32
      ⍝ POINT: the pointer query, bad modes and lengths.
      DO 'POINT' (⍳0)
 0  0 0 99 
      CODES DO 'POINT' 2.5 'POINT' (1 3 4 5) 'POINT' (0 1) 'POINT' (2 1 2 3 4 5 6 7 8) 'POINT' 7 'POINT' 'x'
33 32 33 33 33 32 32
