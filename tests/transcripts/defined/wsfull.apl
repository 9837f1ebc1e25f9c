# Endless recursion runs out of workspace: WS FULL, and every frame is given back.
# args: -ws 256k
CLEAR WS
      ⎕FX 'Z←INF N' 'Z←INF N+1'
INF
      INF 1
WS FULL
      N
VALUE ERROR
»      N
»      ^
      2+3
5
      )OFF
