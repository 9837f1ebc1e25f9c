# ⎕AT: valences, execution properties, fixing times and sizes for every kind of name: functions
# and operators of each valence, variables of each type, system functions and variables, ⎕ and ⍞,
# rows that are not one name; and the errors of its arguments.
CLEAR WS
      ⎕FX 'Z←L DY R' 'Z←L+R'
DY
      ⎕FX 'MO R' 'R'
MO
      ⎕FX 'NIL' 'A←1'
NIL
      ⎕FX 'Z←NILR' 'Z←1'
NILR
      ⎕FX 'Z←(F MOP) R' 'Z←R'
MOP
      ⎕FX 'Z←L (F MOP2) R' 'Z←R'
MOP2
      ⎕FX 'Z←(F DOP G) R' 'Z←R'
DOP
      1 0 1 0 ⎕FX 'P' 'A←2'
P
      V←5 2 7
      C←'abcdefghij'
      E←''
      F←2.5 1
      B←1 0 1 1 0 1 0 1 1
      N←(1 2) 'ab'
      NAMES←⊃'DY' 'MO' 'NIL' 'NILR' 'MOP' 'MOP2' 'DOP' 'P' 'V' '⎕FX' '⎕TS' '⎕IO' '⎕TZ' '⎕' '⍞' 'NEVER' 'A B' 'S∆DY'
      1 ⎕AT NAMES
1 2 0
0 1 0
0 0 0
1 0 0
1 1 1
1 2 1
1 1 2
0 0 0
1 0 0
1 2 0
1 0 0
1 0 0
1 0 0
1 0 0
1 0 0
0 0 0
0 0 0
0 0 0
      3 ⎕AT NAMES
0 0 0 0
0 0 0 0
0 0 0 0
0 0 0 0
0 0 0 0
0 0 0 0
0 0 0 0
1 0 1 0
0 0 0 0
1 1 1 0
0 0 0 0
0 0 0 0
0 0 0 0
0 0 0 0
0 0 0 0
0 0 0 0
0 0 0 0
0 0 0 0
      2 ⎕AT ⊃'V' '⎕FX' '⎕TS' 'NEVER' 'A B'
0 0 0 0 0 0 0
0 0 0 0 0 0 0
0 0 0 0 0 0 0
0 0 0 0 0 0 0
0 0 0 0 0 0 0
      4 ⎕AT ⊃'V' 'C' 'E' 'F' 'B' 'N' '⎕IO' '⎕TS' '⎕TZ' '⎕SVE' 'DY' '⎕FX' 'NEVER' 'A B'
32 12
32 10
32  1
48 16
32  2
96 10
32  1
48 28
32  8
32  8
 0  0
 0  0
 0  0
 0  0
      1 ⎕AT 'DY'
1 2 0
      (,4) ⎕AT 'V'
32 12
      ⍴2 ⎕AT 0 3⍴''
0 7
      ⍴4 ⎕AT 'V'
2
      ⍴1 ⎕AT ,'V'
3
      1.0 ⎕AT 'DY'
1 2 0
      5 ⎕AT 'X'
DOMAIN ERROR
»      5 ⎕AT 'X'
»      ^ ^
      0 ⎕AT 'X'
DOMAIN ERROR
»      0 ⎕AT 'X'
»      ^ ^
      1.5 ⎕AT 'X'
DOMAIN ERROR
»      1.5 ⎕AT 'X'
»      ^   ^
      '1' ⎕AT 'X'
DOMAIN ERROR
»      '1' ⎕AT 'X'
»      ^   ^
      1 2 ⎕AT 'X'
LENGTH ERROR
»      1 2 ⎕AT 'X'
»      ^   ^
      (⍳0) ⎕AT 'X'
LENGTH ERROR
»      (⍳0)⎕AT 'X'
»      ^   ^
      (1 1⍴1) ⎕AT 'X'
RANK ERROR
»      (1 1⍴1)⎕AT 'X'
»      ^      ^
      1 ⎕AT 1 2
DOMAIN ERROR
»      1 ⎕AT 1 2
»      ^ ^
      1 ⎕AT ⍳0
DOMAIN ERROR
»      1 ⎕AT⍳0
»      ^ ^
      1 ⎕AT 2 2 2⍴'X'
RANK ERROR
»      1 ⎕AT 2 2 2⍴'X'
»      ^ ^
