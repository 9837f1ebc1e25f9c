# No room for a system variable's value or for an event's ⎕EM: WS FULL reaches its handler and the workspace stays sound.
# args: -ws 512k
CLEAR WS
      ⎕FX 'Z←(F OP) X' 'Z←F F OP X'
OP
      - OP 1
WS FULL
OP[1] Z←F F OP X
»        ^ ^
      ⎕LC
WS FULL
»      ⎕LC
»      ^
SI WARNING
      ⍎'1'
WS FULL
»      ⍎'1'
»      ^
SI WARNING
      )RESET
      ⍎'2+3'
5
      ⍴⎕LC
0
      ⎕FX 'Z←K X' 'Z←⍎''K X'''
K
      '1' ⎕EA 'K 1'
1
      2↑⎕EC 'K 1'
 0  1 3 
      )SI
      )OFF
