# Names read by the analyser inside defined functions: functions of each valence called in each
# way, as operands, shadowed by a local; misuse; the workspace checked at every step.
CLEAR WS
      )CHECK WS ON
      X←⎕FX 'Z←L DY R' 'Z←L-R'
      X←⎕FX 'Z←MO R' 'Z←-R'
      X←⎕FX 'Z←L AM R' 'Z←''-R'' ⎕EA ''L+R'''
      X←⎕FX 'Z←NI' 'Z←7'
      X←⎕FX 'Z←USE N' 'Z←(5 DY N)(MO N)(AM N)(3 AM N)(NI+N)(MO¨N N)(DY/N 1)'
      USE 2
 3 ¯2 ¯2 5 9  ¯2 ¯2  1 
      X←⎕FX 'Z←HIDE N;MO' 'MO←N×10' 'Z←MO+1'
      HIDE 4
41
      MO 4
¯4
      X←⎕FX 'Z←BAD1 N' 'Z←N MO N'
      BAD1 3
VALENCE ERROR
BAD1[1] Z←N MO N
»         ^  ^
      )RESET
      X←⎕FX 'Z←BAD2 N' 'Z←DY N'
      BAD2 3
VALUE ERROR
DY[1] Z←L-R
»        ^^
      )RESET
      X←⎕FX 'Z←BAD3 N' '(MO N)←5'
      BAD3 3
SYNTAX ERROR
BAD3[1] (MO N)←5
»             ^^
      )RESET
      X←⎕FX 'Z←BAD4 N' 'Z←NI N'
      BAD4 3
7 3
      )RESET
      )CHECK WS
      )OFF
