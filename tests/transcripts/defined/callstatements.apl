# Statements of monadic calls on one-element arithmetic (Z←(G N-1)+G N-2, Z←N×G N-1): results; a
# callee's error, stop or missing result in the first call and in the call inside parentheses
# (the group's state waiting on the stack), resumed with →n or cleared with →; a name that stops
# being a monadic function between calls (erased, a variable, niladic, dyadic); a left argument
# that is undefined or niladic; reals, overflow, comparisons and division; a function erased by
# its own callee; deep recursion through such a statement.
CLEAR WS
      ⎕FX 'Z←FIB N' '→(N<2)/L' 'Z←(FIB N-1)+FIB N-2' '→0' 'L:Z←N'
FIB
      FIB¨0 1 2 3 10 20
0 1 1 2 55 6765
      ⎕FX 'Z←TRI N' '→(N<3)/L' 'Z←(TRI N-1)+(TRI N-2)+TRI N-3' '→0' 'L:Z←N'
TRI
      TRI¨⍳8
1 2 3 6 11 20 37 68
      ⎕FX 'Z←SQ N' 'Z←N×N'
SQ
      ⎕FX 'Z←PAIR N' 'Z←(SQ N-1)×SQ 2×N'
PAIR
      PAIR 3
144
      PAIR 2.5
56.25
      PAIR ¯2147483647
8.507059165E37
      PAIR 'A'
DOMAIN ERROR
PAIR[1] Z←(SQ N-1)×SQ 2×N
»                   ^   ^
      )SI
PAIR[1]
*
      ⎕LC
1
      →
      ⎕FX 'Z←BAD N' '→(N>0)/L' 'Z←UNDEF' '→0' 'L:Z←N'
BAD
      ⎕FX 'Z←USE N' 'Z←(BAD N-1)+BAD N-2'
USE
      USE 5
7
      USE 1
VALUE ERROR
BAD[2] Z←UNDEF
»         ^
      )SI
BAD[2]
USE[1]
*
      ⎕LC
2 1
      UNDEF←100
      →3
VALUE ERROR
USE[1] Z←(BAD N-1)+BAD N-2
»                  ^^
      USE 2
101
      )SI
USE[1]
*
      UNDEF
100
      →3
      )ERASE UNDEF
      ⎕FX 'Z←USE2 N' 'Z←(BAD N-2)+BAD N-1'
USE2
      USE2 2
VALUE ERROR
BAD[2] Z←UNDEF
»         ^
      )SI
BAD[2]
USE2[1]
*
      ⎕LC
2 1
      UNDEF←5
      →2
6
      )ERASE UNDEF
      USE2 2
VALUE ERROR
BAD[2] Z←UNDEF
»         ^
      →
      S∆BAD←1
      USE 4
BAD[1]
      )SI
BAD[1]
USE[1]
*
      →1
BAD[1]
      →1
5
      S∆BAD←⍳0
      ⎕FX 'Z←NORES N' 'Y←N'
NORES
      ⎕FX 'Z←CALLNR N' 'Z←(NORES N-1)+NORES N-2'
CALLNR
      CALLNR 3
VALUE ERROR
CALLNR[1] Z←(NORES N-1)+NORES N-2
»                       ^^
      )SI
CALLNR[1]
*
      →
      ⎕FX 'Z←CHG N' 'Z←(FN N-1)+FN N-2'
CHG
      ⎕FX 'Z←FN N' 'Z←N×10'
FN
      CHG 5
70
      )ERASE FN
      CHG 5
VALUE ERROR
CHG[1] Z←(FN N-1)+FN N-2
»                  ^   ^
      →
      FN←7
      CHG 5
11 7
      →
      )ERASE FN
      ⎕FX 'FN' '3'
FN
      CHG 5
3
VALUE ERROR
CHG[1] Z←(FN N-1)+FN N-2
»                  ^   ^
      →
      )ERASE FN
      ⎕FX 'Z←A FN B' 'Z←A+B'
FN
      CHG 5
VALUE ERROR
FN[1] Z←A+B
»        ^^
      →
      )ERASE FN
      ⎕FX 'Z←FN N' 'Z←N×100'
FN
      CHG 5
700
      ⎕FX 'Z←SELF N' '→(N<1)/0' 'Z←(SELF N-1)+ERA N-1' 
SELF
      ⎕FX 'Z←ERA N' 'Z←N' '⎕EX ''SELF'''
ERA
      SELF 3
1
VALUE ERROR
SELF[2] Z←(SELF N-1)+ERA N-1
»           ^     ^
      )SI
SELF[2]
*
      →
      ⎕FX 'Z←BIG N' 'Z←(SQ N+1)+SQ N-1'
BIG
      BIG 2147483647
9.223372028E18
      BIG 46340
4294791202
      ⎕FX 'Z←CMP N' 'Z←(SQ N<1)+SQ N=1'
CMP
      CMP 1
1
      ⎕FX 'Z←DIV N' 'Z←(SQ N÷2)+SQ N-1'
DIV
      DIV 3
6.25
      ⎕FX 'Z←LOC N;T' 'T←N' 'Z←(PEEK T-1)+PEEK T-2'
LOC
      ⎕FX 'Z←PEEK N' 'Z←N+T'
PEEK
      LOC 10
37
      ⎕FX 'Z←LAB N' 'L:Z←(SQ N-1)+SQ N-2'
LAB
      LAB 5
25
      ⎕FX 'Z←TWO N' 'A←(SQ N-1)+SQ N-2 ⋄ Z←A+(SQ N-1)+SQ N-2'
TWO
      TWO 4
26
      ⎕FX 'Z←DYA N' 'Z←(SQ N-1)+2 SQ N-2'
DYA
      DYA 4
VALENCE ERROR
DYA[1] Z←(SQ N-1)+2 SQ N-2
»                 ^  ^
      →
      ⎕FX 'Z←FACT N' 'Z←1' '→(N<2)/0' 'Z←N×FACT N-1'
FACT
      FACT¨1 5 10 13
1 120 3628800 6227020800
      ⎕FX 'Z←CNT N' 'Z←0' '→(N=0)/0' 'Z←1+CNT N-1'
CNT
      CNT 100
100
      ⎕FX 'Z←MIX N' 'Z←0' '→(N=0)/0' 'Z←2×(MIX N-1)+N×SQ N-1'
MIX
      MIX 5
432
      ⎕FX 'Z←LV N' 'Z←UNDEFV×SQ N-1'
LV
      LV 3
VALUE ERROR
LV[1] Z←UNDEFV×SQ N-1
»        ^     ^
      )SI
LV[1]
*
      →
      ⎕FX 'Z←NIL' 'Z←7'
NIL
      ⎕FX 'Z←LN N' 'Z←NIL×SQ N-1'
LN
      LN 3
28
      LVAL←5
      ⎕FX 'Z←LW N' 'Z←LVAL-SQ N-1'
LW
      LW 3
1
      )CHECK WS ALL
      ⎕FX 'Z←DEEP N' 'Z←0' '→(N=0)/0' 'Z←(DEEP N-1)+DEEP N-N'
DEEP
      DEEP 3000
0
      )CHECK WS ALL
      )OFF
