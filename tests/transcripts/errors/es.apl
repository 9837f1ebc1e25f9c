# ⎕ES: texts and event types, the events without a message, the resets and the argument errors;
# a SYSTEM ERROR of the program's own is an event like the rest (the workspace stays).
CLEAR WS
      ⎕ES ''
      ⎕ES ⍳0
      ⎕ES 'OWN TEXT'
OWN TEXT
»      ⎕ES 'OWN TEXT'
»      ^
      ⎕ET
0 1
      ⎕ES 0 0
      ⎕ET
0 0
      ⎕EM



      'MY ERROR' ⎕ES 0 0
      'MY ERROR' ⎕ES 100 1
MY ERROR
»      'MY ERROR' ⎕ES 100 1
»      ^          ^
      ⎕ET
100 1
      ⎕ES 1 2 3
LENGTH ERROR
»      ⎕ES 1 2 3
»      ^
      ⎕ES 40000 1
DOMAIN ERROR
»      ⎕ES 40000 1
»      ^
      ⎕ES (1 2) 3
DOMAIN ERROR
»      ⎕ES(1 2)3
»      ^
      'A' ⎕ES 'B'
DOMAIN ERROR
»      'A' ⎕ES 'B'
»      ^   ^
      ⎕ES 2 3
SYNTAX ERROR
»      ⎕ES 2 3
»      ^
      ⎕ET
2 3
      ⎕ES 4 2
⎕IO ERROR
»      ⎕ES 4 2
»      ^
      ⎕ES 4 6
»      ⎕ES 4 6
»      ^
      ⎕ET
4 6
      ⎕ES 5 6
AXIS ERROR
»      ⎕ES 5 6
»      ^
      ⎕ES 1 7
SYSTEM LIMIT
»      ⎕ES 1 7
»      ^
      ⎕ET
1 7
      A←5
      ⎕FX 'F' '⎕ES 1 2'
F
      ⎕FX 'G' 'F'
G
      G
SYSTEM ERROR
»G[1] F
»     ^
      ⎕ET
1 2
      )SI
G[1]
*
*
*
*
*
*
*
*
*
*
*
*
      )RESET
      A
5
      '0' ⎕EA '⎕ES 1 2'
0
      )OFF
