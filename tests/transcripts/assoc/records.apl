# A processor asks for the record of a name through the request service (LOOK answers its
# processor and descriptor, or nothing for a name that is not associated); ⎕NA while a line of a
# function or an execute runs: a label stays (VALUE ERROR), a name with a value is associated afresh.
CLEAR WS
      (3 2⍴1 99 10 99 3 99) ⎕NA 3 4⍴'ADD LOOKV   '
1 1 1
      1↓LOOK 'ADD'
99 1
      1↓LOOK 'V'
99 3
      ⍴LOOK 'NOPE'
0
      X←5
      ⍴LOOK 'X'
0
      ⎕FX 'F' 'L:(1 99)⎕NA ''L'''
F
      F
VALUE ERROR
F[1] L:(1 99)⎕NA 'L'
     ^       ^
      )RESET
      ⎕FX 'Z←G;X' 'X←5' 'Z←(7 99)⎕NA ''X''' 'Z←Z,X'
G
      G
1 42
      X
5
      (7 99)⎕NA 'X'
0
      X
5
      ⍎'(7 99)⎕NA ''X'''
1
      X
42
      ⎕NC 'X'
3
      )OFF
