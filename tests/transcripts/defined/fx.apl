# ⎕FX: the name as result, replacement, the failing row's index, and the argument errors.
CLEAR WS
      ⎕FX 'Z←F X' 'Z←X'
F
      ⎕FX 'Z←F X' 'Z←X+1'
F
      F 1
2
      ⎕FX 2 5⍴'Z←M XZ←X+X'
M
      M 4
8
      ⎕FX 0 5⍴' '
1
      ⎕FX 2 5⍴'3+4  Z←X  '
1
      ⎕FX 3 6⍴'Z←B X [1]Z←XZ←Z+1'
B
      B 1
SYNTAX ERROR
B[1] [1]Z←X
     ^
      ⎕FX '3+4' 'Z←X'
1
      ⎕FX 'Z←(F' 'Z←1'
1
      ⎕FX 'Z←L (F OP G) R;A;⎕IO' 'Z←L F R'
OP
      V←5
      ⎕FX 'V' '1'
1
      ⎕FX ''
1
      ⎕FX ⍳0
1
      1 0 0 0 ⎕FX 'Z←K X' 'Z←X'
K
      1 0 0 ⎕FX 'Z←K X' 'Z←X'
LENGTH ERROR
»      1 0 0 ⎕FX 'Z←K X' 'Z←X'
»      ^     ^
      (2 2⍴1) ⎕FX 'Z←K X' 'Z←X'
RANK ERROR
»      (2 2⍴1)⎕FX 'Z←K X' 'Z←X'
»      ^      ^
      2 0 0 0 ⎕FX 'Z←K X' 'Z←X'
DOMAIN ERROR
»      2 0 0 0 ⎕FX 'Z←K X' 'Z←X'
»      ^       ^
      ⎕FX 1 2
DOMAIN ERROR
»      ⎕FX 1 2
»      ^
      ⎕FX 'Z←M X' (1 2)
DOMAIN ERROR
»      ⎕FX 'Z←M X'(1 2)
»      ^
      ⎕FX 'Z←M X' (2 2⍴'AB')
DOMAIN ERROR
»      ⎕FX 'Z←M X'(2 2⍴'AB')
»      ^
      ⎕FX 2 2 2⍴'A'
RANK ERROR
»      ⎕FX 2 2 2⍴'A'
»      ^
      ⎕FX 'A;B' 'A B C'
A
      ⎕FX 'L3' 'L3:' '→L3×⍳0' '7'
L3
      L3
7
      ⎕IO←0
      ⎕FX '1+' 'Z←1'
0
      )OFF
