# Loop counters and branch conditions: one-element integer statements give the values, the types,
# the overflow to reals and the errors that any statement gives, and leave shared values alone.
CLEAR WS
      ⎕FX 'R←COUNT N;I' 'I←0' 'L:I←I+1' '→L×⍳I<N' 'R←I'
COUNT
      COUNT 1000
1000
      COUNT 0
1
      ⎕FX 'R←SUM N;I;S' 'I←S←0' 'L:I←I+1 ⋄ S←S+I ⍝ running sum' '→(I<N)/L' 'R←S'
SUM
      SUM 100
5050
      ⎕FX 'R←OVER N;I' 'I←2147483645' 'L:I←I+1' '→(I<N)/L' 'R←I'
OVER
      OVER 2147483650
2147483650
      ⎕FX 'R←NEG N;I' 'I←¯2147483645' 'L:I←I-1' '→(I>N)/L' 'R←I'
NEG
      NEG ¯2147483649
¯2147483649
      J←5
      ⎕FX 'R←SHARE;I' 'I←J' 'I←I+1' 'R←I J'
SHARE
      SHARE
6 5
      J
5
      I←100
      ⎕FX 'SHADOW;I' 'I←0' 'I←I+1'
SHADOW
      SHADOW
      I
100
      ⎕FX 'R←TARGETS' 'R←3' 'R←R+1' '→R' '→R×⍳0' '→(0=1)/0' '→7+1=1' 'R←R+10' 'R←R+100' '→0' 'R←R+1000'
TARGETS
      TARGETS
104
      ⎕FX 'R←BOOL;B' 'B←1' 'B←B×1' 'R←B' 'B←B+B' 'R←R,B'
BOOL
      BOOL
1 2
      ⎕FX 'LAB' 'L:L←L+1'
LAB
      LAB
SYNTAX ERROR
LAB[1] L:L←L+1
»         ^^
      )RESET
      ⎕FX 'R←CT;⎕CT' 'R←1' '⎕CT←2' 'R←R<2'
CT
      CT
⎕CT ERROR
CT[3] R←R<2
»       ^ ^
      )RESET
      ⎕FX 'R←IO;⎕IO' '⎕IO←0' 'R←0' '→3×⍳R<1' 'R←7'
IO
      IO
0
      ⎕FX 'R←ERR;I' 'I←1' 'I←I+1' 'I←I÷0' 'R←I'
ERR
      ERR
DOMAIN ERROR
ERR[3] I←I÷0
»        ^ ^
      I
2
      →3
DOMAIN ERROR
ERR[3] I←I÷0
»        ^ ^
      )RESET
      ⎕FX 'R←LATE;I' 'I←1' 'I←I+K' 'R←I'
LATE
      LATE
VALUE ERROR
LATE[2] I←I+K
»            ^
      K←2
      →2
3
      ⎕FX 'R←VEC;I' 'I←,5' 'I←I+1' 'R←(⍴I),I'
VEC
      VEC
1 6
      ⎕FX 'R←PAR;A;B' 'A←2 ⋄ B←3' 'R←(A+B)×(A-B)-1' '→(R≠¯10)/0' 'R←R×2'
PAR
      PAR
¯20
      ⎕FX 'R←MON;A' 'A←3' 'R←-A+1'
MON
      MON
¯4
      ⎕FX 'R←STRAND;A' 'A←3' 'R←A 1+1'
STRAND
      STRAND
4 2
