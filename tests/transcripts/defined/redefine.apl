# A function replaced by ⎕FX while it is suspended or running: its frames go on in the old definition; later calls use the new one.
CLEAR WS
      ⎕FX 'Z←F X' 'Z←X+UNDEF' 'Z←Z×10'
F
      F 1
VALUE ERROR
F[1] Z←X+UNDEF
»         ^
      ⎕FX 'Z←F X' 'Z←X-1'
F
      F 5
4
      UNDEF←1
      →1
20
      F 5
4
      ⎕FX 'Z←SELF X' '⎕FX ''Z←SELF X'' ''Z←0''' 'Z←X+1'
SELF
      SELF 5
SELF
6
      SELF 5
0
      ⎕FX 'R←G' 'R←F 3'
G
      ⎕FX 'Z←F X' 'Z←X×100'
F
      G
300
      )OFF
