# A function's axis goes with its own call: read once for it, inside an operand's call as at the statement, and
# given back when the call ends, with a value, with an error caught by ⎕EA, suspended or abandoned; an empty or
# vector axis where one axis is wanted is AXIS ERROR, whatever axis the call before had
CLEAR WS
      ⎕FX 'Z←N TRY E;I' 'I←0' 'L:→(N<I←I+1)/0' 'Z←''0''⎕EA E' '→L'
TRY
      ⎕FX 'Z←LEAK E;W' 'Z←10 TRY E' 'W←0' 'W←⎕WA' 'Z←500 TRY E' 'Z←W-⎕WA'
LEAK
      M←2 3⍴⍳6
      +/[2]M
6 15
      +/[⍳0]M
AXIS ERROR
»      +/[⍳0]M
»      ^
      +/[1 2]M
AXIS ERROR
»      +/[1 2]M
»      ^
      ⌽[1.0]M
4 5 6
1 2 3
      ⌽[1.5]M
AXIS ERROR
»      ⌽[1.5]M
»      ^
      1 2,[0.5]3 4
1 2
3 4
      1 2,[1.5]3 4
1 3
2 4
      ,[1 2]M
1 2 3 4 5 6
      1 2 3⌽[1]M
4 2 6
1 5 3
      ⌽[1]¨(2 2⍴⍳4)(2 3⍴⍳6)
 3 4   4 5 6 
 1 2   1 2 3 
      1⌽[2]¨(2 2⍴⍳4)(2 3⍴⍳6)
 2 1   2 3 1 
 4 3   5 6 4 
      ⌽[3]¨(2 2⍴⍳4)(2 3⍴⍳6)
AXIS ERROR
»      ⌽[3]¨(2 2⍴⍳4)(2 3⍴⍳6)
»      ^
      ⎕FX 'Z←F X' 'Z←⌽[1]X'
F
      F¨(2 2⍴⍳4)(2 3⍴⍳6)
 3 4   4 5 6 
 1 2   1 2 3 
      ⎕FX 'Z←G X' 'Z←1 2⌽[1]X'
G
      G M
LENGTH ERROR
G[1] Z←1 2⌽[1]X
»      ^   ^
      )SI
G[1]
*
*
*
*
*
      →
      )CHECK WS
      LEAK '1 2⌽[1]M'
0
      LEAK '⌽[1.5]M'
0
      LEAK '⌽[3]¨(2 2⍴⍳4)(2 3⍴⍳6)'
0
      LEAK '1 2 3⌽[2]¨(2 2⍴⍳4)(2 3⍴⍳6)'
0
      LEAK '+/[3]M'
0
      LEAK '(2 2⍴⍳4)+[1]2 3⍴⍳6'
0
      LEAK '1 2,[0.5]3 4 5'
0
      LEAK '↑[1 2](1 2)(3 4 5)'
0
      LEAK 'G¨M M'
0
      )SI
*
*
*
*
      )CHECK WS
