# )CLEAR gives the clear workspace: no names, system variables as at the start, an empty state
# indicator and no name; also from evaluated input, where it leaves the line that asked (and
# )LOAD 1 CLEANSPACE there shows CLEAR WS after its stamp).
CLEAR WS
      ⎕IO←0
      ⎕PW←40
      X←⍳5
      ⎕FX 'F' '1÷0'
F
      F
DOMAIN ERROR
F[1] 1÷0
»     ^^
      )WSID KEEP
WAS CLEAR WS
      )CLEAR
CLEAR WS
      )SI
      )SYMBOLS
2048 1036 0
      )WSID
CLEAR WS
      ⎕IO ⎕PW
1 79
      '0' ⎕EA 'X'
0
      Y←⍳3
      1+⎕
⎕:
      )CLEAR
CLEAR WS
      '0' ⎕EA 'Y'
0
      )CLEAR X
INCORRECT COMMAND
      ⎕TZ←0
      Z←⍳4
      2×⎕
⎕:
      )LOAD 1 CLEANSPACE
SAVED 1966-11-27 22.53.59 (GMT)
CLEAR WS
      '0' ⎕EA 'Z'
0
