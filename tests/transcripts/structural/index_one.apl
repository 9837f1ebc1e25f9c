# One element selected or stored by one scalar index per axis, of every simple type and of a
# progression, at either index origin: the values, the result shapes, the errors, the widening of
# the target, a target shared with another name left as it was, and the general cases beside
# them (a one-element vector index, a nested target, several indexes).
CLEAR WS
      B←1 0 1 1 ⋄ I←10 20 30 ⋄ F←1.5 2.5 3.5 ⋄ C←'abc' ⋄ P←⍳5 ⋄ X←1J2 3J4 ⋄ U←'a⌹c'
      B[3] ⋄ I[2] ⋄ F[3] ⋄ C[2] ⋄ P[4] ⋄ X[2] ⋄ U[2]
1
20
3.5
b
4
3J4
⌹
      ⍴I[2]

      ⍴I[,2]
1
      I[1=1]
10
      I[2.0]
20
      I[0]
INDEX ERROR
»      I[0]
»      ^
      I[4]
INDEX ERROR
»      I[4]
»      ^
      I[¯1]
INDEX ERROR
»      I[¯1]
»      ^
      I['a']
INDEX ERROR
»      I['a']
»      ^
      M←2 3 4⍴⍳24
      M[2;3;4] ⋄ M[1;1;1]
24
1
      M[2;3]
RANK ERROR
»      M[2;3]
»      ^
      M[2;3;4;1]
RANK ERROR
»      M[2;3;4;1]
»      ^
      ⎕IO←0
      I[0] ⋄ M[1;2;3] ⋄ P[0]
10
24
1
      I[3]
INDEX ERROR
»      I[3]
»      ^
      ⎕IO←1
      S←5
      S[1]
RANK ERROR
»      S[1]
»      ^
      T←I ⋄ I[2]←99 ⋄ I ⋄ T
10 99 30
10 20 30
      I[2]←0 ⋄ I
10 0 30
      I[1 3]←0 1 ⋄ I
0 0 1
      I[2]←1=1 ⋄ I
0 1 1
      F[1]←7 ⋄ F[2]←1=1 ⋄ F
7 1 3.5
      F[3]←2J1 ⋄ F
7 1 2J1
      B[2]←1 ⋄ B
1 1 1 1
      B[2]←5 ⋄ B
1 5 1 1
      C[1]←'z' ⋄ C
zbc
      C[2]←1 ⋄ C
z 1 c
      U[1]←'⍋' ⋄ U
⍋⌹c
      U[3]←'q' ⋄ U
⍋⌹q
      P[2]←9 ⋄ P
1 9 3 4 5
      N←1 2 3 ⋄ N[2]←,7 ⋄ N
1 7 3
      N[2]←1 1⍴8 ⋄ N
1 8 3
      N[4]←1
INDEX ERROR
»      N[4]←1
»      ^
      N[2]←1 2
RANK ERROR
»      N[2]←1 2
»      ^
      M[1;2;3]←100 ⋄ M[1;;]
1  2   3  4
5  6 100  8
9 10  11 12
      W←3⍴⊂'ab' ⋄ W[2] ⋄ W[2]←5 ⋄ W
 ab 
 ab 5 ab 
      ⎕FX 'R←SET V;K' 'K←2' 'V[K]←V[K]+1' 'R←V'
SET
      SET I
0 2 1
      I
0 1 1
      )CHECK WS ALL
      )OFF
