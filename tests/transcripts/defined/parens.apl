# Parenthesised expressions in defined functions: values through recursion deep enough for the
# stack to grow and shrink under the saved states, errors and a stop inside parentheses with the
# suspended calls resumed or reset, errors in immediate execution, and a workspace running full.
# args: -ws 256k
CLEAR WS
      ⎕FX 'Z←FIB N' '→(N<2)/L' 'Z←(FIB N-1)+FIB N-2' '→0' 'L:Z←N'
FIB
      FIB¨0,⍳12
0 1 1 2 3 5 8 13 21 34 55 89 144
      ⎕FX 'Z←DEEP N' '→(N=0)/L' 'Z←((1+(DEEP N-1))×(1))+(0×N)' '→0' 'L:Z←0'
DEEP
      (DEEP 300),(DEEP 129),DEEP 64
300 129 64
      )CHECK WS
      ⎕FX 'Z←G N' '→(N=0)/L' 'Z←(2×(G N-1))+1' '→0' 'L:Z←UNDEF+(1)'
G
      R←G 3
VALUE ERROR
G[4] L:Z←UNDEF+(1)
»         ^    ^
      )SI
G[4]
G[2]
G[2]
G[2]
*
      ⎕LC
4 2 2 2
      N
0
      UNDEF←10
      →⎕LC[1]
      R
95
      )SI
      S∆G←4
      R←(1+(G 2))
G[4]
      )SI
G[4]
G[2]
G[2]
*
      ⎕LC
4 2 2
      →⎕LC[1]
      R
48
      S∆G←⍳0
      )ERASE UNDEF
      R←(1+(G 3))
VALUE ERROR
G[4] L:Z←UNDEF+(1)
»         ^    ^
      )SI
G[4]
G[2]
G[2]
G[2]
*
      )RESET
      )SI
      )CHECK WS
      ⎕FX 'Z←H N' 'Z←(N,(N÷0))'
H
      H 1
DOMAIN ERROR
H[1] Z←(N,(N÷0))
»          ^ ^
      )SI
H[1]
*
      →
      (1 2)+(1 2 3)
LENGTH ERROR
»      (1 2)+(1 2 3)
»      ^    ^
      ((1 2)+(1 2 3))
LENGTH ERROR
»      ((1 2)+(1 2 3))
»      ^     ^
      2×(3+(4÷0))
DOMAIN ERROR
»      2×(3+(4÷0))
»           ^ ^
      )CHECK WS
      ⎕FX 'Z←INF N' 'Z←(1+(INF N+1))'
INF
      INF 1
WS FULL
INF[1] Z←(1+(INF N+1))
»                    ^
      )RESET
      )CHECK WS
      (+/(⍳10))
55
      )OFF
