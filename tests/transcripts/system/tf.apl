# ⎕TF rebuilds what it writes, for every type, rank, empty and nested array, and reads only
# the forms it writes: a text outside them gives an empty result and changes nothing.
CLEAR WS
      ⎕FX 'R←FORM RT V;T;Z' 'A←V' 'T←FORM ⎕TF ''A''' 'Z←⎕EX ''A''' 'Z←FORM ⎕TF T' 'R←(Z≡,''A'')∧A≡V'
RT
      C←0 (1 0 1 1) (2 2⍴1 0 0 1) (2 2 2⍴⍳8) 42 (¯7 2147483647 ¯2147483648) 3.5 (0.1 1E300 ¯2.5E¯300 (1÷3) (○1))
      C←C,(2 3⍴0.5×⍳6) 'a' 'abc' (2 3⍴'abcdef') 'it''s' (⍳0) '' (0 3⍴0) (0 3⍴'') (⍳10) (5+2×⍳10) (¯3×⍳7) (,5) (,'a')
      2 RT¨C
1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1
      1 RT¨C
1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1
      D←(3J4 ¯1.5J0.25) (⎕UCS 9000) (⎕UCS 9000 65) ((1 2)(3 4)) (1 'a' (2 3)) (⊂1 2) (⊂⊂1 2) (2 2⍴(1 2) 'ab' 3 (⊂4 5)) (1⍴⊂1 2 3) (0⍴⊂1 2) (⊂⊂⊂'x') (2 0⍴⊂'ab')
      2 RT¨D
1 1 1 1 1 1 1 1 1 1 1 1
      1 ⎕TF 'D'

      ⎕FX 'Z←FOO X' 'Z←X+1 ⍝ it''s'
FOO
      T←2 ⎕TF 'FOO'
      T
⎕FX('Z←FOO X')('Z←X+1 ⍝ it''s')
      ⎕EX 'FOO'
1
      2 ⎕TF T
FOO
      FOO 1
2
      T←1 ⎕TF 'FOO'
      ⎕EX 'FOO'
1
      1 ⎕TF T
FOO
      FOO 2
3
      A←2 3⍴⍳6
      1 ⎕TF 'A'
NA 2 2 3 1 2 3 4 5 6
      2 ⎕TF 'A'
A←2 3⍴1 2 3 4 5 6
      B←5 7 9 11 13 15 ⋄ 2 ⎕TF 'B'
B←5 7 9 11 13 15
      B←1 2 3 4 5 6 ⋄ 2 ⎕TF 'B'
B←1 2 3 4 5 6
      B←0 1 2 3 4 5 ⋄ 2 ⎕TF 'B'
B←0 1 2 3 4 5
      B←,5 ⋄ 2 ⎕TF 'B'
B←1⍴5
      B←⍳0 ⋄ 2 ⎕TF 'B'
B←0⍴0
      B←'' ⋄ 2 ⎕TF 'B'
B←''
      B←'it''s' ⋄ 2 ⎕TF 'B'
B←'it''s'
      B←(1 2)(3 4) ⋄ 1 ⎕TF 'B'

      B←3J4 ⋄ 1 ⎕TF 'B'

      1 ⎕TF 'NQ 1 3 1 2 3'
Q
      Q
1 2 3
      1 ⎕TF 'QX 1 3 1 2 3'

      1 ⎕TF 'NX 65 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 5'

      1 ⎕TF 'NX 2 65536 65537 1'

      2 ⎕TF 'X←2 3⍴⍳6'
X
      X
1 2 3
4 5 6
      2 ⎕TF '2+2'

      2 ⎕TF 'Y←⍎''⎕OFF'''

      2 ⎕TF 'Y←⎕NA ''libc.so.6|system I4 <0T1'''

      2 ⎕TF 'Y←(1 2)(3'

      ⎕NC 'Y'
0
      3 ⎕TF 'A'
DOMAIN ERROR
»      3 ⎕TF 'A'
»      ^ ^
      1 2 ⎕TF 'A'
LENGTH ERROR
»      1 2 ⎕TF 'A'
»      ^   ^
      1 ⎕TF 2 3⍴'A'
RANK ERROR
»      1 ⎕TF 2 3⍴'A'
»      ^ ^
      2 ⎕TF '⎕IO'
⎕IO←1
      1 ⎕TF '⎕IO'
N⎕IO 0 1
      (2 ⎕TF '⎕TS')[⍳4]
⎕TS←
      ⍴2 ⎕TF '⎕FX'
0
      ⍝ A function's text of empty rows, as many as the shape claims, fixes nothing at once.
      ⍴2 ⎕TF '⎕FX 2147483647 0⍴'''''
0
      ⍴1 ⎕TF 'FF 2 2147483647 0 '
0
      ⎕NC 'F'
0
      ⍝ A function with a character the code page lacks has no migration form (it would fix
      ⍝ another function); the extended form carries it.
      ⎕FX 'Z←W' ('Z←''',(⎕UCS 9398),'''')
W
      ⍴1 ⎕TF 'W'
0
      T←2 ⎕TF 'W' ⋄ C←⎕CR 'W' ⋄ ⎕EX 'W'
1
      2 ⎕TF T
W
      ⎕UCS ,W
9398
      C≡⎕CR 'W'
1
      ⍝ A value nested deeper than the form goes is SYSTEM LIMIT (it was SYSTEM ERROR, which
      ⍝ cleared the workspace); the migration form of a nested value is empty at any depth.
      ⎕FX 'Z←DEEPEN D' 'Z←1 2' 'L:→(D=0)/0' 'Z←⊂Z ⋄ D←D-1 ⋄ →L'
DEEPEN
      DA←DEEPEN 181
      ⍴2 ⎕TF 'DA'
SYSTEM LIMIT
»      ⍴2 ⎕TF 'DA'
»      ^  ^
      ⍴1 ⎕TF 'DA'
0
      ⎕NC 'DA'
2
      DA←DEEPEN 180 ⋄ T←2 ⎕TF 'DA' ⋄ ⎕EX 'DA'
1
      2 ⎕TF T
DA
      DA≡DEEPEN 180
1
