# Endless recursion runs out of workspace: WS FULL with the failing line, suspended; the next error
# gives the frames back with SI WARNING.
# args: -ws 256k
CLEAR WS
      ⎕FX 'Z←INF N' 'Z←INF N+1'
INF
      INF 1
WS FULL
INF[1] Z←INF N+1
»        ^^
      N
WS FULL
SI WARNING
      N
VALUE ERROR
»      N
»      ^
      2+3
5
      )OFF
