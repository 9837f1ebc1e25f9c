# Statements read once and kept with their tokens: a function changed between calls (and while it
# runs), a name that becomes a function or loses its value, label and branch forms, errors, ⎕CT
# and ⎕IO changing under a kept statement, stops and traces set after a line has run, a function
# fixed again while suspended, and names found where the call stands.
CLEAR WS
      ⎕FX 'R←STEP N;I' 'I←0' 'L:I←I+1' '→(I<N)/L' 'R←I'
STEP
      STEP 10
10
      ⎕FX 'R←STEP N;I' 'I←0' 'L:I←I+3' '→(I<N)/L' 'R←I'
STEP
      STEP 10
12
      K←2
      ⎕FX 'R←ADD N;I' 'I←0' 'L:I←I+K' '→(I<N)/L' 'R←I'
ADD
      ADD 7
8
      )ERASE K
      ⎕FX 'Z←K' 'Z←5'
K
      ADD 7
10
      )ERASE K
      ADD 7
VALUE ERROR
ADD[2] L:I←I+K
»             ^
      )RESET
      K←1 2
      ADD 7
7 14
      K←1
      ⎕FX 'R←FORMS N;I' 'I←0' 'A:I←I+1' '→(I≥N)/B' '→A' 'B:I←I+1' '→B×⍳I<2×N' 'C:I←I+1 ⋄ →(I<3×N)/C' 'R←I ⋄ →0' 'R←99'
FORMS
      FORMS 4
12
      ⎕FX 'R←EXIT N' 'R←0' 'L:R←R+1' '→L×R<N' 'R←99'
EXIT
      EXIT 4
4
      ⎕FX 'R←LAB;I' 'I←0' 'M:I←M+I' '→(I<10)/M' 'R←I'
LAB
      LAB
10
      ⎕FX 'R←WRAP;I' 'I←2147483645' 'L:I←I+1' '→(I<2147483649)/L' 'R←I'
WRAP
      WRAP
2147483649
      ⎕FX 'R←DIV N;I;J' 'I←100 ⋄ J←N' 'L:I←I÷J ⋄ J←J-1' '→(J≥0)/L' 'R←I'
DIV
      DIV 3
DOMAIN ERROR
DIV[2] L:I←I÷J⋄J←J-1
»          ^ ^
      J
0
      →0
      )RESET
      ⎕FX 'R←CT;⎕CT' 'R←1' 'R←R<2' '⎕CT←2' '→2×R=1'
CT
      CT
⎕CT ERROR
CT[2] R←R<2
»       ^ ^
      )RESET
      ⎕FX 'R←IO N;⎕IO;I' '⎕IO←1' 'I←0' 'L:I←I+1' '→L×⍳I<N' 'R←I' '⎕IO←0' '→(I<2×N)/L'
IO
      IO 3
6
      ⎕FX 'R←LOOP N;I' 'I←0' 'L:I←I+1' '→(I<N)/L' 'R←I'
LOOP
      LOOP 5
5
      S∆LOOP←3
      LOOP 5
LOOP[3]
      I
1
      →3
LOOP[3]
      →3
LOOP[3]
      ⎕FX 'R←LOOP N;I' 'I←0' 'L:I←I+2' '→(I<N)/L' 'R←I'
LOOP
      )SI
LOOP[3]
*
      S∆LOOP←⍳0
      →3
LOOP[3]
      )RESET
      LOOP 5
6
      T∆LOOP←2 3
      LOOP 3
LOOP[2]2
LOOP[3]→2
LOOP[2]4
LOOP[3]→4
4
      T∆LOOP←⍳0
      LOOP 3
4
      ⎕FX 'R←DRIVE N;K;X' 'R←⍳0' 'K←0' 'L:K←K+1' 'X←⎕FX ''Z←Q'' ''Z←0'' (''Z←Z+'',⍕K)' 'R←R,Q' '→(K<N)/L'
DRIVE
      DRIVE 12
1 2 3 4 5 6 7 8 9 10 11 12
      I←100
      ⎕FX 'R←OUTER N;I' 'I←0' 'L:I←I+1 ⋄ R←INNER I' '→(I<N)/L' 'R←R,I'
OUTER
      ⎕FX 'R←INNER J' 'R←I+J'
INNER
      OUTER 3
6 3
      I
100
      )OFF
