# Defined functions fixed by ⎕FX: headers, results, locals, labels and branches, recursion, operators.
CLEAR WS
      ⎕FX 'Z←L PLUS R' 'Z←L+R'
PLUS
      2 PLUS 3
5
      ⎕FX 'Z←PLUS R' 'Z←R+1'
PLUS
      PLUS 2
3
      ⎕FX 'Z←TWICE R' 'Z←R+R'
TWICE
      TWICE 1 2 3
2 4 6
      1 TWICE 2
VALENCE ERROR
»      1 TWICE 2
»      ^ ^
      ⎕FX 'THREE' '3'
THREE
      THREE
3
      ⎕FX 'Z←FOUR' 'Z←4'
FOUR
      FOUR+1
5
      ⎕FX 'Z←L AMB R' 'Z←''0-R'' ⎕EA ''L-R'''
AMB
      5 AMB 2
3
      AMB 2
¯2
      ⎕FX 'NORES R' 'R+1'
NORES
      NORES 5
6
      X←NORES 5
6
VALUE ERROR
»      X←NORES 5
»       ^^
      ⎕FX 'Z←SHADOW R;A;B' 'A←R' 'B←A+A' 'Z←A B'
SHADOW
      A←'outer' ⋄ B←99
      SHADOW 7
7 14
      A
outer
      B
99
      ⎕FX 'Z←COUNT N' 'Z←0' 'L:Z←Z+1' '→L×⍳N-Z'
COUNT
      COUNT 1000
1000
      L
VALUE ERROR
»      L
»      ^
      ⎕FX 'Z←LAB R' 'Z←L1 L2' 'L1:' 'L2:'
LAB
      LAB 0
2 3
      ⎕FX 'Z←REC N' '→L×⍳N' 'Z←0' '→0' 'L:Z←1+REC N-1'
REC
      REC 10000
10000
      ⎕FX 'Z←(F TWICEOP) R' 'Z←F F R'
TWICEOP
      ⍕ TWICEOP 3
3
      TWICE TWICEOP 5
20
      ⎕FX 'Z←L (F WITH G) R' 'Z←(F L) G R'
WITH
      3 ⍳ WITH + 4
5 6 7
      ⎕FX 'Z←(A ADD) R' 'Z←A+R'
ADD
      10 ADD 5
15
      1 2 3 ADD 1
2 3 4
      )OFF
