# Replicate and expand: counts, negative counts as fills, scalar extension, axes, nested items
CLEAR WS
      1 0 1/'abc'
ac
      3/'ab'
aaabbb
      2 ¯1 1/'ab'
aa b
      1 0 1\'ab'
a b
      1 0 1\5
5 0 5
      1 0 2\'ab'
DOMAIN ERROR
»      1 0 2\'ab'
»      ^
      1 1/1 2 3
LENGTH ERROR
»      1 1/1 2 3
»      ^
      1 1 1/5
5 5 5
      0/1 2 3 4 5

      1 0 1/(1 2)(3 4)(5 6)
 1 2  5 6 
      2 0 1/1.5 2 3
1.5 1.5 3
      1 ¯2 1/(1 2)(3 4)
 1 2  0 0  0 0  3 4 
      M←(0 3)∘.+1 2 3
      1 0 1/M
1 3
4 6
      1 0⌿M
1 2 3
      1 0 1/[2]M
1 3
4 6
      1 0 1⌿M
LENGTH ERROR
»      1 0 1⌿M
»      ^
      1 1 0 1\M
1 2 0 3
4 5 0 6
      1 0 1\[1]M
1 2 3
0 0 0
4 5 6
      M/1 2
RANK ERROR
»      M/1 2
»      ^
      'ab'/1 2
DOMAIN ERROR
»      'ab'/1 2
»      ^
      1 0 1/[3]M
AXIS ERROR
»      1 0 1/[3]M
»      ^
      2.5/1 2
DOMAIN ERROR
»      2.5/1 2
»      ^
      2147483646/0
WS FULL
»      2147483646/0
»      ^
      1 2147483646/0 1
WS FULL
»      1 2147483646/0 1
»      ^
      )OFF
