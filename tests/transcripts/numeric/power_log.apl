# Power and logarithm: binary powering, the domain rules at 0, the restart in complex for
# negative arguments, complex power and logarithm.
CLEAR WS
      1 0 1*1 1 0
1 0 1
      0 1*0 1
1 1
      2*¯1 0 1 2 3
0.5 1 2 4 8
      ¯2*3
¯8
      ¯2*0.5
0J1.414213562
      ¯8*÷3
1J1.732050808
      2*1J1
1.538477803J1.277922553
      1J1*2
0J2
      0J1*2
¯1
      0*0J1
0
      0*¯1J0
DOMAIN ERROR
»      0*¯1
»      ^^
      0J0*¯1
DOMAIN ERROR
»      0*¯1
»      ^^
      2*1024
DOMAIN ERROR
»      2*1024
»      ^^
      2*1023
8.988465674E307
      2*¯1075
0
      10*¯2
0.01
      3*32767
DOMAIN ERROR
»      3*32767
»      ^^
      1.0000001*32767
1.003282074
      0 1⍟0 1
DOMAIN ERROR
»      0 1⍟0 1
»      ^  ^
      1 1⍟1 0
DOMAIN ERROR
»      1 1⍟1 0
»      ^  ^
      2⍟0
DOMAIN ERROR
»      2⍟0
»      ^^
      0⍟2
DOMAIN ERROR
»      0⍟2
»      ^^
      2⍟¯8
3J4.532360142
      10⍟1E¯5
¯5
      10⍟0.001
¯3
      10⍟¯10
1J1.364376354
      *⍟5
5
      2⍟1J1
0.5J1.133090035
      0J1⍟¯1
2
      1J1⍟1J1
1
      1⍟1J0
1
      2⍟2
1
      ¯2⍟¯2
1
      0⍟0
DOMAIN ERROR
»      0⍟0
»      ^^
      ⎕PP←17
      2*0.5
1.4142135623730951
      10⍟1000
3
      10⍟2
0.3010299956639812
      1⍟2
DOMAIN ERROR
»      1⍟2
»      ^^
      2*1J1
1.5384778027279442J1.2779225526272695
      )OFF
