# Errors inside defined functions: the display with name and line, suspension, resumption with →n, escape with →, ⎕ES in the caller's line.
CLEAR WS
      ⎕FX 'Z←BAD X' 'Z←X+1' 'Z←Z+UNDEF' 'Z←Z+1'
BAD
      10+BAD 1
VALUE ERROR
BAD[2] Z←Z+UNDEF
»           ^
      ⎕ET
3 1
      ⎕EM
VALUE ERROR     
BAD[2] Z←Z+UNDEF
»           ^    
      Z
2
      UNDEF←100
      →2
113
      BAD 1
103
      Z
VALUE ERROR
»      Z
»      ^
      ⎕FX 'Z←OUTER X' 'Z←1+INNER X'
OUTER
      ⎕FX 'Z←INNER X' 'Z←X+1 2 3'
INNER
      OUTER 1 2
LENGTH ERROR
INNER[1] Z←X+1 2 3
»          ^ ^
      X
1 2
      →
      X
VALUE ERROR
»      X
»      ^
      ⎕FX 'G' '⎕ES 5 4'
G
      ⎕FX 'F' 'A←1' 'G' 'A←2'
F
      F
DOMAIN ERROR
F[2] G
     ^
      ⎕ET
5 4
      A
1
      →3
      A
2
      ⎕FX 'H' '''MY ERROR'' ⎕ES 100 1'
H
      H
MY ERROR
»      H
»      ^
      ⎕ET
100 1
      ⎕FX 'E' '⎕ES 4 6'
E
      E
»      E
»      ^
      ⎕ET
4 6
      ⎕FX 'Z←EX X' 'Z←⍎X'
EX
      EX '1 2+1 2 3'
LENGTH ERROR
»      1 2+1 2 3
»      ^  ^
EX[1] Z←⍎X
»       ^^
      →
      ⎕FX 'Z←P X' 'Z←(⍎X)+1'
P
      P 'NEW'
VALUE ERROR
»      NEW
»      ^
P[1] Z←(⍎X)+1
»       ^^
      X
NEW
      NEW←41
      →1
42
      )OFF
