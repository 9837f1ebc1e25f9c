# Processor 11 from APL: an external function of libextfns associated through descriptor tags
# (link kind function), names of a surrogate list, valences, and descriptors that fail (each
# with its message on standard error, not compared here).
CLEAR WS
      (':link.function :lib.libextfns :proc.MD5 :valence.11' 11) ⎕NA 'MD5'
1
      MD5 'abc'
900150983cd24fb0d6963f7d28e17f72
      ⎕NA 'MD5'
 :link.function :lib.libextfns :proc.MD5 :valence.11 11 
      (':link.function :lib.libextfns :proc.MD5' 11) ⎕NA 2 8⍴'HASH    DIGEST  '
1 1
      HASH 'abc'
900150983cd24fb0d6963f7d28e17f72
      HASH
SYNTAX ERROR
»      HASH
»      ^
      'x' DIGEST 'abc'
VALENCE ERROR
»      'x' DIGEST 'abc'
»      ^   ^
      (':link.function :lib.libextfns :proc.NoSuchFunction' 11) ⎕NA 'NOFN'
0
      (':link.pascal :lib.libextfns' 11) ⎕NA 'NOFN'
0
      (':link.function :lib.libextfns :valence.3' 11) ⎕NA 'NOFN'
0
      (':link.function :lib.libextfns :nick.MD5' 11) ⎕NA 'NOFN'
0
      ('(' 11) ⎕NA 'NOFN'
0
      ('*' 11) ⎕NA 'NOFN'
0
      ((1 2⍴7) 11) ⎕NA 'NOFN'
0
      (7 11) ⎕NA 'NOFN'
0
      )ERASE MD5
      ⎕NA 'MD5'
0 0
      (':link.function :lib.libextfns :proc.MD5 :valence.11' 11) ⎕NA 'MD5'
1
      MD5 'abc'
900150983cd24fb0d6963f7d28e17f72
