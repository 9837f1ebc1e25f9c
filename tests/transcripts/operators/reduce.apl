# Reduce and scan: folds right to left, identities of empty axes, overflow to real, Boolean cases, n-wise windows, characters, axes
CLEAR WS
      +/1 2 3 4
10
      -/1 2 3 4
¯2
      -\1 2 3 4
1 ¯1 2 ¯2
      ÷\1 2 4
1 0.5 2
      +/2147483647 1
2147483648
      ×/2 3 1000000000
6000000000
      +\1 2 3 2147483647
1 3 6 2147483653
      X←0/1
      +/X
0
      ×/X
1
      ⌈/X
¯1.797693135E308
      ⌊/X
1.797693135E308
      =/X
1
      !/X
1
      ⍟/X
DOMAIN ERROR
      +/5
5
      <\0 1 1 0 1
0 1 0 0 0
      ≤\1 0 0 1
1 0 1 1
      ≠\1 1 0 1
1 0 0 1
      >\5 3 1 2
5 1 1 1
      *\2 3 2
2 8 512
      |\7 5 3
7 5 3
      2 +/ 1 2 3 4
3 5 7
      ¯2 -/ 1 2 3
1 1
      0 +/ 1 2 3
0 0 0 0
      0 ×/ 1 2 3
1 1 1 1
      5 +/ 1 2 3
DOMAIN ERROR
      4 +/ 1 2 3

      1 +/ 1 2 3
1 2 3
      ¯1 -/ 1 2 3
1 2 3
      1 2+/1 2 3
DOMAIN ERROR
      0.5+/1 2 3
DOMAIN ERROR
      'a'+/1 2 3
DOMAIN ERROR
      (1 0/2 2)∘.+1 0/0 0
2
      ((1 0/2 2)∘.+1 0/0 0)+/1 2 3
RANK ERROR
      2+\1 2 3
SYNTAX ERROR
      =/'aab'
0
      ≠/'aab'
1
      =/'ab'
0
      ≠/'aa'
0
      +/'ab'
DOMAIN ERROR
      ⌈/3 1.5 4
4
      ⌊/3 1.5 4
1.5
      2÷/8 4 2
2 2
      M←(0 3)∘.+1 2 3
      +/M
6 15
      +⌿M
5 7 9
      +/[1]M
5 7 9
      +\M
1 3  6
4 9 15
      +⍀M
1 2 3
5 7 9
      -⌿M
¯3 ¯3 ¯3
      ×\[2]M
1  2   6
4 20 120
      +/[3]M
AXIS ERROR
      +/[0]M
AXIS ERROR
      2 +/[1] M
5 7 9
      ¯2 -/[2] M
1 1
1 1
      T←(0 10)∘.+M
      +/[2]T
 5  7  9
25 27 29
      ⌈⌿T
11 12 13
14 15 16
      )OFF
