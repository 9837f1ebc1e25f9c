# Errors in the answer to ⎕: (after a niladic call, inside an operator's loop, after a refused command under ⎕EC) are shown and ⎕: asks again; WS FULL of a recursion through ⍎ reaches ⎕EA and ⎕EC.
CLEAR WS
      ⎕FX 'F' '1'
F
      ⎕
⎕:
      F 1
1
VALUE ERROR
»      F 1
»      ^
⎕:
      3
3
      ⎕
⎕:
      ÷¨0 1
DOMAIN ERROR
»      ÷¨0 1
»      ^
⎕:
      1 2 3+¨4 5
LENGTH ERROR
»      1 2 3+¨4 5
»      ^    ^
⎕:
      +/[1]2 2⍴'ab'
DOMAIN ERROR
»      +/[1]2 2⍴'ab'
»      ^
⎕:
      +/2 3
5
      ⎕FX 'Z←G X' 'Z←÷X'
G
      A←1 ⋄ A+⎕
⎕:
      G¨0 1
DOMAIN ERROR
G[1] Z←÷X
»      ^^
      )SI
G[1]
*
      →
      )SI
      ⎕EC '⎕'
⎕:
      ÷0
DOMAIN ERROR
»      ÷0
»      ^
⎕:
      )RESET
INCORRECT COMMAND
⎕:
      ÷0
DOMAIN ERROR
»      ÷0
»      ^
⎕:
      2+3
 1  0 0  5 
      ⎕FX 'Z←K X' 'Z←⍎''K X'''
K
      '1' ⎕EA 'K 1'
1
      2↑⎕EC 'K 1'
 0  1 3 
      )OFF
