# ⎕FX: the name as result, replacement, the failing row's index, and the argument errors.
CLEAR WS
      ⎕FX 'Z←F X' 'Z←X'
F
      ⎕FX 'Z←F X' 'Z←X+1'
F
      F 1
2
      ⎕FX '3+4' 'Z←X'
1
      ⎕FX 'Z←G X' 'Z←''unclosed'
G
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
      ⎕FX 1 2
DOMAIN ERROR
»      ⎕FX 1 2
»      ^
      ⎕FX 'Z←M X' (1 2)
DOMAIN ERROR
»      ⎕FX 'Z←M X'(1 2)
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
