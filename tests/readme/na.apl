# README "Native routines": routines of libm.so.6 bound through processor 11 with patterns for
# a double argument, a group of two doubles, and the result; C strings passed and received
# behind a pointer (a G4 group holding an S1 string).
CLEAR WS
      (':lib.libm.so.6 :proc.cos :link.object :rarg.E8 0 :rslt.E8 0' 11) ⎕NA 'COS'
1
      COS ○1
¯1
      (':lib.libm.so.6 :proc.pow :link.object :rarg.G0 1 2 E8 0 E8 0 :rslt.E8 0' 11) ⎕NA 'POW'
1
      POW 2 10
1024
      (':lib.libc.so.6 :proc.abs :link.object :rarg.I4 0 :rslt.I4 0 :valence.11' 11) ⎕NA 'ABS'
1
      ABS ¯5
5
      (':lib.libc.so.6 :proc.strlen :link.object :rarg.G4 0 S1 1 * :rslt.I4 0' 11) ⎕NA 'STRLEN'
1
      STRLEN ⊂'hello'
5
      (':lib.libc.so.6 :proc.strchr :link.object :rarg.G0 1 2 G4 0 S1 1 * I4 0 :rslt.G4 0 S1 1 *' 11) ⎕NA 'STRCHR'
1
      ⊃STRCHR (⊂'hello world') 119
world
      ⍴STRCHR (⊂'hello world') 122

