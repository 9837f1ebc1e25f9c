# Associated operators of the test processor: TWICE (monadic) applies its operand twice, AFTER
# (dyadic) composes its operands, or answers an array right operand. The processor gets function
# operands as names and applies them through the request service; an operator's loop cannot
# apply them (NONCE ERROR).
CLEAR WS
      (2 2⍴11 99 12 99) ⎕NA 2 5⍴'TWICEAFTER'
1 1
      ⎕NC 2 5⍴'TWICEAFTER'
4 4
      ⎕NA 2 5⍴'TWICEAFTER'
4 0
4 0
      ⎕FX 'Z←INC X' 'Z←X+1'
INC
      INC TWICE 5
7
      -TWICE 5
5
      2 +TWICE 3
7
      - AFTER INC 5
¯6
      ⍴ AFTER (2 3⍴⍳6) 1
1 2 3
4 5 6
      2 (- AFTER INC) 5
VALENCE ERROR
»      2(-AFTER INC)5
»      ^^
      +/ TWICE 5
DOMAIN ERROR
»      +/TWICE 5
»      ^
      INC TWICE¨1 2 3
NONCE ERROR
»      INC TWICE¨1 2 3
»      ^
      ⎕EX 'TWICE'
1
      ⎕NC 'TWICE'
0
      )CHECK WS ALL
      )OFF
