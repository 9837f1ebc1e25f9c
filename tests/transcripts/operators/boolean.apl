# Boolean reductions and scans: the whole-byte tests, counting, parity and the one-pass scans
CLEAR WS
      B←999⍴1
      ^/B,0
0
      ^/B
1
      ∨/1000⍴0
0
      ∨/(1000⍴0),1
1
      +/B,0 1
1000
      ≠/B
1
      ≠/1000⍴1
0
      ^\1 1 0 1
1 1 0 0
      ∨\0 0 1 0
0 0 1 1
      ⍲\1 1 1 1
1 0 1 0
      ⍱\0 0 0
0 1 0
      >\1 1 0 1
1 0 0 0
      ≥\0 1 0
0 0 0
      =\1 0 0
1 0 1
      ^/2 3⍴1 1 1 1 0 1
1 0
      ≠⌿2 3⍴1 1 0 1 0 0
0 1 0
      ⍴⊃,/⍳0
0
      )OFF
