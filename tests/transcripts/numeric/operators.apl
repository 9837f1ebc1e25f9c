# Reduce, scan and outer product with the numeric scalar functions and complex data.
CLEAR WS
      ⍝ The operators compute * ⍟ ○ ! ∧ ∨ as the scalar functions do.
      */2 3 2
512
      ⍟/10 1000
3
      !/2 5
10
      !/¯3 ¯1
1
      2 3∘.!4 5
6 10
4 10
      2∘.⍟8 1
3 0
      0∘.*¯1
DOMAIN ERROR
»      0∘.*¯1
»      ^^
      ⍟/1 2
DOMAIN ERROR
»      ⍟/1 2
»      ^
      ^/1 1 0
0
      ∨/0 0 1
1
      ^/2 3
DOMAIN ERROR
»      ^/2 3
»      ^
      ∨/4 6
DOMAIN ERROR
»      ∨/4 6
»      ^
      2 3∘.^4 6
DOMAIN ERROR
»      2 3∘.^4 6
»      ^  ^
      1 0∘.∨0 1
1 1
0 1
      ⍝ Complex arguments go through the scalar functions pair by pair.
      +/1J1 2J2 3
6J3
      ×/1J1 1J¯1
2
      +\1J1 2 3J¯1
1J1 3J1 6
      -/1J1 2 3
2J1
      +⌿2 2⍴1J1 2
2J2 4
      =/1J1 1J1
1
      ○/9 1J2
1
      1J1 2∘.+1 2J3
2J1 3J4
3   4J3
      1J1 2∘.=1 1J1
0 1
0 0
      (1J1 2)∘.*2
0J2 4
      9 10 11 12∘.○1J2 3
1           3
2.236067977 3
2           0
1.107148718 0
      ⍝ A value that leaves the real domain restarts the reduction or product in complex.
      ○/¯1 2
1.570796327J¯1.316957897
      ○/1 ¯1 2
2
      ⍟/2 ¯1 5
¯0.9649392067J¯2.266180071
      */¯8 0.5
0J2.828427125
      ○\2 ¯1 2
2 0.5403023059 0J1.732050808
      ¯1∘.○2 3
1.570796327J¯1.316957897 1.570796327J¯1.762747174
      ¯8∘.*0.5 2
0J2.828427125 64
      )OFF
