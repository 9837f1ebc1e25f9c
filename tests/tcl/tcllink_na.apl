# TCL, MTL and LTM of libtcllink.so associated through processor 11 as external functions:
# scripts and their results, apleval back into APL, exit, the matrix/list conversions and their
# errors, and associating again after an expunge.
CLEAR WS
      (':link.function :lib.libtcllink.so :proc.TCL :valence.12' 11) ⎕NA 'TCL'
1
      1 TCL 'expr 1+2'
3
      (2 TCL 'error x')≡1 (,'x')
1
      1 TCL 'set a 1' 'incr a'
2
      1 TCL 'set a 5' ('incr' 'a')
6
      1 TCL 'set x {a b c}'
a b c
      (1 TCL 'list a b c')≡,¨'abc'
1
      0 TCL 'exit'
      1 TCL 'expr 6*7'
42
      ⎕FX 'Z←SQ X' 'Z←X×X'
SQ
      1 TCL 'apleval SQ [expr 9]'
81
      1 TCL 'apleval {+/⍳10}'
55
      2⊃⎕EC '1 TCL 1 2'
5 4
      ⎕EX 'TCL'
1
      (':link.function :lib.libtcllink.so :proc.TCL :valence.12' 11) ⎕NA 'TCL'
1
      (2 TCL 'info exists a')≡0 0
1
      (':link.function :lib.libtcllink.so :proc.MTL :valence.11' 11) ⎕NA 'MTL'
1
      (':link.function :lib.libtcllink.so :proc.LTM :valence.11' 11) ⎕NA 'LTM'
1
      L←MTL 2 2⍴1 2 3 4
      L≡'0,0' 1 '0,1' 2 '1,0' 3 '1,1' 4
1
      (LTM L)≡2 2⍴1 2 3 4
1
      (LTM '2,1' 7)≡3 2⍴(5⍴⊂''),7
1
      2⊃⎕EC 'LTM ''a,1'' 7'
5 4
      2⊃⎕EC 'LTM ''0,0'' 1 ''0,1'''
5 3
