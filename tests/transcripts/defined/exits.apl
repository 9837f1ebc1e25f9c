# A function's exit by every path a call comes back by: results to the caller's pending function,
# operator and reduction, a niladic result, ⍎, ⎕EA and ⎕EC; locals holding simple, nested and
# shared values and shadowed names and ⎕PW restored; recursion past the stack's growth; runs that
# end on a quick line or after the analyser's; a suspended recursion resumed or cut back. Calls
# again leave the workspace as they found it.
CLEAR WS
      ⎕FX 'Z←FIB N' '→(N<2)/L' 'Z←(FIB N-1)+FIB N-2' '→0' 'L:Z←N'
FIB
      ⎕FX 'Z←PWF N;⎕PW' '⎕PW←40+N' '→(N=0)/E' 'Z←(PWF N-1),⎕PW' '→0' 'E:Z←⎕PW'
PWF
      ⎕FX 'Z←NEST N;A;B' 'A←N (N+1)' 'B←2×N' 'Z←⍳0' '→(N=0)/0' 'Z←A,NEST N-1'
NEST
      ⎕FX 'Z←SHARE;G' 'G←GV' 'Z←+/G'
SHARE
      ⎕FX 'Z←L DY R' 'Z←L-R'
DY
      ⎕FX 'Z←(F TWICE) R' 'Z←F F R'
TWICE
      ⎕FX 'Z←L (F AT G) R' '→(R=0)/E' 'Z←L F (L F AT G R-1) G R' '→0' 'E:Z←0'
AT
      ⎕FX 'Z←NIL' 'Z←FIB 6'
NIL
      ⎕FX 'Z←SHADOW;FIB' 'FIB←5' 'Z←FIB×2'
SHADOW
      GV←⍳5 ⋄ W←0
      ⎕FX 'Z←ALL' 'Z←(FIB 10)(PWF 2)(NEST 2)SHARE(DY/10 2 3)(2 DY/4 5 6)((FIB TWICE) 5)(2 DY AT× 3)NIL SHADOW(⍎''FIB 7'')(''0'' ⎕EA ''DY 1'')(⎕EC ''NIL'')'
ALL
      ALL
 55  40 41 42  2 3 1 2  15 11  ¯1 ¯1  5 8 8 10 13 0   1  0 0  8  
      R←ALL ⋄ W←⎕WA ⋄ R←ALL ⋄ W-⎕WA
0
      ⎕PW ⋄ FIB 9 ⋄ GV ⋄ ⎕NC 4 1⍴'ABGZ'
79
34
1 2 3 4 5
0 0 0 0
      )CHECK WS
      ⎕FX 'Z←DEEP N' '→(N=0)/E' 'Z←1+DEEP N-1' '→0' 'E:Z←⎕PW,⍴⎕LC'
DEEP
      DEEP 700
779 1401
      R←DEEP 700 ⋄ W←⎕WA ⋄ R←DEEP 700 ⋄ W-⎕WA
0
      )SI
      )CHECK WS
      ⎕FX 'R←BAD X' '⎕FX ''R'' ''1'''
BAD
      1+BAD 2
R
SYNTAX ERROR
»      1+BAD 2
»       ^^
      )SI
*
      →
      ⎕NC 'R' ⋄ R
2
779 1401
      )CHECK WS
      ⎕FX 'Z←L DOWN R' '→(R=0)/E' 'Z←L+L DOWN R-1' '→0' 'E:Z←G'
DOWN
      Q←2 DOWN 3
VALUE ERROR
DOWN[4] E:Z←G
»            ^
      )SI
DOWN[4]
DOWN[2]
DOWN[2]
DOWN[2]
*
      G←100
      →⎕LC[1]
      Q
106
      )CHECK WS
      )ERASE G
      Q←2 DOWN 3
VALUE ERROR
DOWN[4] E:Z←G
»            ^
      )RESET
      )CHECK WS
      G←0 ⋄ W←⎕WA ⋄ Q←2 DOWN 3 ⋄ W-⎕WA
0
      )OFF
