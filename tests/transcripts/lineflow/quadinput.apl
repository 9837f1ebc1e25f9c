# Evaluated input: the answer to ⎕: is run as an expression and becomes the value of ⎕; empty
# answers, comments, commands, definitions, answers without a value and errors ask again; a
# bare → leaves the line that asked.
CLEAR WS
      2+⎕
⎕:
      3
5
      ⎕+10
⎕:
      X←5
15
      X
5
      Y←⎕
⎕:
      'text'
      Y
text
      ⎕
⎕:
      
⎕:
      ⍝ nothing
⎕:
      )NOSUCH
INCORRECT COMMAND
⎕:
      ∇X
DEFN ERROR
⎕:
      1 2+1 2 3
LENGTH ERROR
»      1 2+1 2 3
»      ^  ^
⎕:
      UNDEFINED
VALUE ERROR
»      UNDEFINED
»      ^
⎕:
      ⍳3
1 2 3
      ⎕FX 'NV' 'A←1'
NV
      ⎕
⎕:
      
⎕:
      NV
⎕:
      7
7
      ⎕×⎕
⎕:
      2
⎕:
      3
6
      ⎕FX 'Z←ASK' 'Z←10×⎕' '''line 2'''
ASK
      ASK
⎕:
      ⍎'2+2'
line 2
40
      ASK
⎕:
      →
      'back'
back
      )OFF
