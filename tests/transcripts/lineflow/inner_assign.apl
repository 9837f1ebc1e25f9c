# A branch whose condition assigns the loop counter, as →(N>I←I+1)/L: the counter is stored once,
# also where the statement is left to the analyser (a name undefined or not a number, an
# overflow to reals, a label or a second name assigned, the counter read again to the left of
# its assignment, a compress that repeats the target), and the values and errors are those of
# any other statement.
CLEAR WS
      ⎕FX 'R←UP N;I' 'I←0 ⋄ R←⍳0' 'L:R←R,I' '→(N>I←I+1)/L'
UP
      UP 5
0 1 2 3 4
      UP 0
0
      ⎕FX 'R←UPI N;I' 'I←0 ⋄ R←⍳0' 'L:R←R,I' '→L×⍳N≥I←I+1'
UPI
      UPI 4
0 1 2 3 4
      ⎕FX 'R←EXIT N;I' 'I←R←0' 'L:→(N<I←I+1)/0' 'R←R+I' '→L'
EXIT
      EXIT 10
55
      ⎕FX 'R←VEC N;I' 'I←,0' 'L:→(N>I←I+1)/L' 'R←I'
VEC
      ⍴VEC 3
1
      VEC 3
3
      ⎕FX 'R←GLOBAL N' 'L:→(N>I←I+1)/L' 'R←I'
GLOBAL
      I←0 ⋄ GLOBAL 7
7
      I←2.5 ⋄ GLOBAL 7
7.5
      I←0 ⋄ GLOBAL 'A'
DOMAIN ERROR
GLOBAL[1] L:→(N>I←I+1)/L
»             ^ ^
      )RESET
      I
1
      ⎕FX 'R←UNDEF' 'L:→(M>I←I+1)/L' 'R←I'
UNDEF
      I←0 ⋄ UNDEF
VALUE ERROR
UNDEF[1] L:→(M>I←I+1)/L
»             ^^
      )RESET
      I
1
      I←¯2147483647 ⋄ GLOBAL ¯2147483647
¯2147483646
      I←2147483646 ⋄ GLOBAL 2147483647
2147483647
      I←2147483647 ⋄ GLOBAL 0
2147483648
      )RESET
      I
2147483648
      ⎕FX 'R←BOTH N;I;J' 'I←J←0' 'L:→(N>I←J←J+1)/L' 'R←I J'
BOTH
      BOTH 6
6 6
      ⎕FX 'R←READ N;I' 'I←0 ⋄ R←⍳0' 'L:R←R,I' '→(N>I+0×I←I+1)/L'
READ
      READ 3
0 1 2
      ⎕FX 'R←REP N;I' 'I←R←0' 'L:R←R+1 ⋄ →(N-I←I+1)/L' 'R←R I'
REP
      REP 3
3 3
      ⎕FX 'R←LABEL N' 'L:→(N>L←L+1)/L' 'R←L'
LABEL
      LABEL 3
SYNTAX ERROR
LABEL[1] L:→(N>L←L+1)/L
»               ^^
      )RESET
      ⎕FX 'R←TWO N;I' 'I←0' 'L:I←I ⋄ →(N>I←I+1)/L ⋄ R←99' 'R←R,I'
TWO
      TWO 4
99 4
      )CHECK WS ALL
      )OFF
