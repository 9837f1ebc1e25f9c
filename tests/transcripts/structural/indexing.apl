# Indexing: bracket indexing and squad, with elided, empty, nested and real indexes, their
# errors, and index origin 0.
CLEAR WS
      ⍝ Bracket indexing: elided positions, index shapes, real indexes, errors.
      A←10 20 30 40
      M←3 4⍴⍳12
      A[]
10 20 30 40
      A[3]
30
      ⍴A[3]

      A[2 2⍴1 2 3 4]
10 20
30 40
      A[⍳0]

      ⍴A[0 2⍴0]
0 2
      ⍴A['']
0
      A[2.0]
20
      A[1 0 1]
INDEX ERROR
»      A[1 0 1]
»      ^
      M[;2]
2 6 10
      M[,2;]
5 6 7 8
      ⍴M[,2;]
1 4
      M[2 3;1 4]
5  8
9 12
      M[3;]
9 10 11 12
      M[;]
1  2  3  4
5  6  7  8
9 10 11 12
      ⍴M[⍳0;]
0 4
      'abc'[3 1]
ca
      (⍳5)[2 3]
2 3
      (2 2⍴'abcd')[2;1]
c
      N←(1 2)'ab'(3 (4 5))
      N[3]≡⊂3 (4 5)
1
      ⍴N[3]

      N[1 1]≡(1 2)(1 2)
1
      ≡N[3]
3
      ⍴(0⍴⊂1 2)[⍳0]
0
      ↑(0⍴⊂1 2)[⍳0]
0 0
      A['a']
INDEX ERROR
»      A['a']
»      ^
      A[2.5]
INDEX ERROR
»      A[2.5]
»      ^
      A[5]
INDEX ERROR
»      A[5]
»      ^
      A[0]
INDEX ERROR
»      A[0]
»      ^
      A[¯1]
INDEX ERROR
»      A[¯1]
»      ^
      A[⊂1 2]
INDEX ERROR
»      A[⊂1 2]
»      ^
      A[1;1]
RANK ERROR
»      A[1;1]
»      ^
      M[1]
RANK ERROR
»      M[1]
»      ^
      M[1;2;3]
RANK ERROR
»      M[1;2;3]
»      ^
      M[4;1]
INDEX ERROR
»      M[4;1]
»      ^
      M[1;5]
INDEX ERROR
»      M[1;5]
»      ^
      1 2 3[2]
RANK ERROR
»      1 2 3[2]
»      ^
      ((1 2)(3 4)[2])≡(1 2) 4
1
      ⍝ Squad, with and without an axis.
      2⌷A
20
      2 3⌷M
7
      (⊂1 3)⌷A
10 30
      (1 2)(3 4)⌷M
3 4
7 8
      2⌷[2]M
2 6 10
      2⌷[1]M
5 6 7 8
      (⊂2 3)⌷[2]M
 2  3
 6  7
10 11
      (⍳0)⌷M
RANK ERROR
»      (⍳0)⌷M
»      ^   ^
      5⌷[1]7
7
      1⌷[1]5
5
      2⌷M
RANK ERROR
»      2⌷M
»      ^^
      (1 1⍴1)⌷A
RANK ERROR
»      (1 1⍴1)⌷A
»      ^      ^
      2⌷[2 2]M
LENGTH ERROR
»      2⌷[2 2]M
»      ^^
      2 3⌷[2 2]M
AXIS ERROR
»      2 3⌷[2 2]M
»      ^  ^
      2⌷[3]M
AXIS ERROR
»      2⌷[3]M
»      ^^
      2 1⌷[1 2]5
AXIS ERROR
»      2 1⌷[1 2]5
»      ^  ^
      2⌷[2]5
AXIS ERROR
»      2⌷[2]5
»      ^^
      'a'⌷A
DOMAIN ERROR
»      'a'⌷A
»      ^  ^
      5⌷A
INDEX ERROR
»      5⌷A
»      ^^
      ⍝ Index origin 0.
      ⎕IO←0
      A[0 3]
10 40
      M[0;]
1 2 3 4
      M[;0]
1 5 9
      1⌷[0]M
5 6 7 8
      2 3⌷M
12
      A[4]
INDEX ERROR
»      A[4]
»      ^
      )OFF
