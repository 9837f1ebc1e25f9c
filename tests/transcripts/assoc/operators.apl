# Associated operators of the test processor: TWICE (monadic) applies its operand twice, AFTER
# (dyadic) composes its operands, or answers an array right operand. The processor gets function
# operands as names and applies them through the request service, also from inside another
# operator's loop (each, reduce, scan, the products) and inside ⍎: the lines it runs there hand
# no value to the loop or the ⍎ below them.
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
      ⎕FX 'Z←L ADD R' 'Z←L+R'
ADD
      INC TWICE¨1 2 3
3 4 5
      (INC TWICE)¨(1 2)(3 4)
 3 4  5 6 
      INC TWICE¨¨(1 2)(3 4)
 3 4  5 6 
      1 2 ADD TWICE¨10 20
12 24
      -TWICE¨1 2 3
1 2 3
      (- AFTER INC)¨1 2 3
¯2 ¯3 ¯4
      ⌽ AFTER INC¨(1 2)(3 4)
 3 2  5 4 
      ADD TWICE/1 2 3
9
      ADD TWICE\1 2 3
1 4 9
      1 2 ∘.(ADD TWICE) 10 20
12 22
14 24
      1 2 3 (ADD TWICE).(ADD TWICE) 4 5 6
42
      ⍴INC TWICE¨⍳0
0
      ⍎'INC TWICE 5'
7
      ⍎'-TWICE 5'
5
      ⍎¨'INC TWICE 1' '-AFTER INC 2'
3 ¯3
      ⎕FX 'Z←G X' 'Z←INC TWICE X'
G
      G¨1 2 3
3 4 5
      +/G¨⍎¨'1' '2'
7
      ⎕EX 'TWICE'
1
      ⎕NC 'TWICE'
0
      )CHECK WS ALL
      )OFF
