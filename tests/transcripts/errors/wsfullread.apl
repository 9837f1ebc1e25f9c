# A system variable whose value finds no room: WS FULL, and the workspace stays sound.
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
      )OFF
