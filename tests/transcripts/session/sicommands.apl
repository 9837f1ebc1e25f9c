# The state indicator with two suspensions and pendent functions between them: )SI, )SIS and
# )SINL with and without a count, )RESET n and )SIC clearing the most recent suspensions.
CLEAR WS
      ⎕FX 'Z←OUT X;T' 'T←X' 'Z←MID T'
OUT
      ⎕FX 'Z←MID Y' 'Z←1+IN Y'
MID
      ⎕FX 'Z←IN W;Q;R' 'Q←W' 'Z←Q÷0'
IN
      ⎕FX 'G;K' 'K←1' 'K←K+''a'''
G
      OUT 3
DOMAIN ERROR
IN[2] Z←Q÷0
»       ^ ^
      G
DOMAIN ERROR
G[2] K←K+'a'
»      ^ ^
      )SI
G[2]
*
IN[2]
MID[1]
OUT[2]
*
      )SI 4
G[2]
*
IN[2]
MID[1]
      )SI 0
      )SIS
G[2] K←K+'a'
»      ^ ^
* G
  ^
IN[2] Z←Q÷0
»       ^ ^
MID[1] Z←1+IN Y
»          ^^
OUT[2] Z←MID T
»        ^^
* OUT 3
  ^
      )SIS 2
G[2] K←K+'a'
»      ^ ^
* G
  ^
      )SINL
G[2]
     K
*
IN[2]
     Z W Q R
MID[1]
     Z Y
OUT[2]
     Z X T
*
      )SINL 1
G[2]
     K
      )RESET 1
      )SI
IN[2]
MID[1]
OUT[2]
*
      )SIC 0
      )SI
IN[2]
MID[1]
OUT[2]
*
      1÷0
DOMAIN ERROR
»      1÷0
»      ^^
      )SI
*
IN[2]
MID[1]
OUT[2]
*
      )SIC 1
      )SI
IN[2]
MID[1]
OUT[2]
*
      )RESET 9
      )SI
      )SIS
      )SINL
