# ⎕NA with the test processor 99: what names are, associating them, calling them, the
# processor's own message as the error, a processor that cannot be loaded, freeing on expunge.
CLEAR WS
      VAR←1 ⋄ ⎕FX 'FN' 'A←1'
FN
      ⎕NA 4 7⍴'VAR    VAR SURFN     NOVALUE'
  2 0
255 0
  3 0
  0 0
      (3 2⍴1 99 2 99 4 99) ⎕NA 3 6⍴'ADD   REFUSELOG   '
1 1 1
      ⎕NA 'ADD'
1 99
      10 ADD 32
42
      1 REFUSE 2
ASSOC099 REFUSES
»      1 REFUSE 2
»      ^ ^
      ⎕EM
ASSOC099 REFUSES
»      1 REFUSE 2
»      ^ ^       
      (2 2⍴1 99) ⎕NA 'ADD'
RANK ERROR
»      (2 2⍴1 99)⎕NA 'ADD'
»      ^         ^
      (3 2⍴1 99) ⎕NA 2 3⍴'ADDSUM'
LENGTH ERROR
»      (3 2⍴1 99)⎕NA 2 3⍴'ADDSUM'
»      ^         ^
      1 98 ⎕NA 'SUM'
QuadNA: Error 2 loading dll assoc098
0
      ⎕NA 'SUM'
0 0
      LOG
init;associate ADD 1;associate REFUSE 2;associate LOG 4;use 2 0;use 4 0;
      ⎕EX 'ADD'
1
      LOG
init;associate ADD 1;associate REFUSE 2;associate LOG 4;use 2 0;use 4 0;free 1;
»      use 4 0;
      )CHECK WS ALL
      )OFF
