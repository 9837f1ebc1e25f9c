# A state indicator that holds the whole workspace: each further error gives up its most recent level with
# SI WARNING (when even the line cannot be read in, after the message alone), and the variables stay.
# args: -ws 256k
CLEAR WS
      ⎕FX 'Z←INF N' 'Z←INF N+1'
INF
      KEEP←⍳10
      INF 1
WS FULL
INF[1] Z←INF N+1
»               ^
      ⍴KEEP
WS FULL
SI WARNING
      ⍴KEEP
10
      )SI
      KEEP
1 2 3 4 5 6 7 8 9 10
      ⍝ an operator recursing through its operand: the same
      ⎕FX 'Z←(F OP) X' 'Z←F F OP X'
OP
      - OP 1
WS FULL
OP[1] Z←F F OP X
»        ^ ^
      ⎕LC
WS FULL
SI WARNING
      ⎕LC

      )RESET
      2+3
5
      KEEP+1
2 3 4 5 6 7 8 9 10 11
      )OFF
