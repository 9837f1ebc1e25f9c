# Operators over a variable associated with processor 15: reductions, scans, outer and inner
# products take the variable's value, as the primitive functions do.
CLEAR WS
      (('I4 2 2 3' 0) 15) ⎕NA 'M'
1
      M←2 3⍴⍳6
      +/M
6 15
      +⌿M
5 7 9
      ⌈/M
3 6
      +\M
1 3  6
4 9 15
      2+/M
3  5
9 11
      M∘.+1
2 3 4
5 6 7
      (⍳2)∘.+M
2 3 4
5 6 7

3 4 5
6 7 8
      M+.×1 1 1
6 15
      1 1+.×M
5 7 9
      
