# An error inside an operator's loop is suspended like any other: ⎕ET, )SI, and resuming the function.
CLEAR WS
      ÷¨0 1
DOMAIN ERROR
»      ÷¨0 1
»      ^
      ⎕ET
5 4
      )SI
*
      →
      ⎕FX 'F' '÷¨0 1' '2'
F
      F
DOMAIN ERROR
F[1] ÷¨0 1
     ^
      )SI
F[1]
*
      →⎕LC+1
2
      )SI
      )OFF
