CLEAR WS
      ⍝ Find on simple vectors (the direct comparison) against the nested and matrix cases; depth limits.
      'ana'⍷'banana'
0 1 0 1 0 0
      'an'⍷'a'
0
      'a'⍷'banana'
0 1 0 1 0 1
      2 3⍷1 2 3 2 3
0 1 0 1 0
      2 3.0⍷1 2 3 2 3
0 1 0 1 0
      1.0000000000001 2⍷1 2 1 2
1 0 1 0
      (0 1 0)⍷1 0 1 0 1 0
0 1 0 1 0 0
      (⍳3)⍷0 1 2 3 4
0 1 0 0 0
      (⍳0)⍷1 2 3
1 1 1
      'abc'⍷1 2 3
0 0 0
      1⍷1
1
      (1 2)⍷(1 2)(1 2)
0 0
      (⊂1 2)⍷(1 2)(1 2)
1 1
      (2 2⍴1 2 4 5)⍷3 3⍴⍳9
1 0 0
0 0 0
0 0 0
      ⎕FX 'R←DEEP N' 'R←1 2' 'L:→0×⍳N=0' 'R←R 0' 'N←N-1' '→L'
DEEP
      ≡DEEP 5
6
      ≡DEEP 100
101
      ≡DEEP 300
SYSTEM LIMIT
»      ≡DEEP 300
»      ^
      (DEEP 179)≡DEEP 179
1
      )OFF
