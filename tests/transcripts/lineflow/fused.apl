# The fused forms of quick statements (Z←A f B, →(A f B)/X, →X g A f B, →X) against the same
# statements run by the analyser (each after a statement the quick reader leaves on its line):
# Booleans, integers, the edges where + - × leave the integers, one-element vectors, a matrix,
# reals, empties, vector targets, labels as values, ⎕CT and ⎕IO changed, and the errors.
CLEAR WS
      ⎕FX 'R←LS CHECK XS;K;A;X' 'R←⍳0 ⋄ K←0' 'L:→(K≥⍴LS)/0' 'A←(K+⎕IO)⊃LS ⋄ X←(K+⎕IO)⊃XS ⋄ K←K+1' 'R←R,(A FQ X)≡A FA X' '→L'
CHECK
      ⎕FX 'R←A FQ B;C;D;E;F;G;H;I;J;K' 'C←A<B' 'D←A≤B' 'E←A=B' 'F←A≥B' 'G←A>B' 'H←A≠B' 'I←A+B' 'J←A-B' 'K←A×B' 'R←C D E F G H I J K'
FQ
      ⎕FX 'R←A FA B;C;D;E;F;G;H;I;J;K;Q' 'Q←⍳1 ⋄ C←A<B' 'Q←⍳1 ⋄ D←A≤B' 'Q←⍳1 ⋄ E←A=B' 'Q←⍳1 ⋄ F←A≥B' 'Q←⍳1 ⋄ G←A>B' 'Q←⍳1 ⋄ H←A≠B' 'Q←⍳1 ⋄ I←A+B' 'Q←⍳1 ⋄ J←A-B' 'Q←⍳1 ⋄ K←A×B' 'R←C D E F G H I J K'
FA
      LS←0 1 1 3 ¯5 4095 2147483647 ¯2147483647 65536 (,3) 3 (1 1⍴3) 1.5 (⍳0) 5
      XS←1 0 1 4 ¯5 4096 1 2 65536 4 (,4) 4 2 3 (⍳0)
      LS CHECK XS
1 1 1 1 1 1 1 1 1 1 1 1 1 1 1
      2147483647 FQ 1
0 0 0 1 1 1 2147483648 2147483646 2147483647
      ¯2147483647 FQ 2
1 1 0 0 0 1 ¯2147483645 ¯2147483649 ¯4294967294
      65536 FQ 65536
0 1 1 1 0 0 131072 0 4294967296
      (,3) FQ 4
 1  1  0  0  0  1  7  ¯1  12 
      1.5 FQ 2
1 1 0 0 0 1 3.5 ¯0.5 3
      ⎕CT←0 ⋄ ⎕IO←0
      LS CHECK XS
1 1 1 1 1 1 1 1 1 1 1 1 1 1 1
      ⎕CT←1E¯13 ⋄ ⎕IO←1
      'A' FQ 1
DOMAIN ERROR
FQ[1] C←A<B
»       ^ ^
      )RESET
      ⎕FX 'R←FQ A;C;D;I;J;K;E' 'C←A<2' 'D←7≤A' 'I←A+1' 'J←A-5000' 'K←3×A' 'L:E←L=A' 'R←C D I J K E'
FQ
      ⎕FX 'R←FA A;C;D;I;J;K;E;Q' 'Q←⍳1 ⋄ C←A<2' 'Q←⍳1 ⋄ D←7≤A' 'Q←⍳1 ⋄ I←A+1' 'Q←⍳1 ⋄ J←A-5000' 'Q←⍳1 ⋄ K←3×A' 'L:Q←⍳1 ⋄ E←L=A' 'R←C D I J K E'
FA
      ⎕FX 'R←LS CHECK1 XS;K;A' 'R←⍳0 ⋄ K←0' 'L:→(K≥⍴LS)/0' 'A←(K+⎕IO)⊃LS ⋄ K←K+1' 'R←R,(FQ A)≡FA A' '→L'
CHECK1
      LS←0 1 6 7 2147483646 2147483647 ¯2147482647 ¯2147483648 715827882 715827883 (,7) 7.5 (⍳0)
      LS CHECK1 LS
1 1 1 1 1 1 1 1 1 1 1 1 1
      FQ 2147483647
0 1 2147483648 2147478647 6442450941 0
      FQ ¯2147482647
1 0 ¯2147482646 ¯2147487647 ¯6442447941 0
      FQ 715827883
0 1 715827884 715822883 2147483649 0
      ⎕FX 'R←A FQ X' 'R←0' '→(A<3)/X' 'R←3 ⋄ →0' 'R←4'
FQ
      ⎕FX 'R←A FA X;Q' 'R←0' 'Q←⍳1 ⋄ →(A<3)/X' 'R←3 ⋄ →0' 'R←4'
FA
      LS←2 3 1 0 (,2) 2 2 2 2.5 2 2 2 3
      XS←4 4 4 4 4 (,4) (4 4) (⍳0) 4 0 9 ¯1 (4 3)
      LS CHECK XS
1 1 1 1 1 1 1 1 1 1 1 1 1
      2 FQ 4
4
      3 FQ 4
3
      2 FQ 0
0
      'A' FQ 4
DOMAIN ERROR
FQ[2] →(A<3)/X
»       ^ ^
      )RESET
      ⎕FX 'R←A FQ X' 'R←0' '→(A+0)/X' 'R←3 ⋄ →0' 'R←4'
FQ
      ⎕FX 'R←A FA X;Q' 'R←0' 'Q←⍳1 ⋄ →(A+0)/X' 'R←3 ⋄ →0' 'R←4'
FA
      LS←0 1 2 (,1)
      XS←4 4 4 4
      LS CHECK XS
1 1 1 1
      ⎕FX 'R←A FQ X' 'R←0' '→X×A<3' 'R←3 ⋄ →0' 'R←4'
FQ
      ⎕FX 'R←A FA X;Q' 'R←0' 'Q←⍳1 ⋄ →X×A<3' 'R←3 ⋄ →0' 'R←4'
FA
      LS←2 3 1 0 (,2) 2 2 2 2.5 2 2 ¯2147483647
      XS←4 4 4 4 4 (,4) (4 4) (⍳0) 4 0 9 4
      LS CHECK XS
1 1 1 1 1 1 1 1 1 1 1 1
      ⎕FX 'R←A FQ X' 'R←0' '→X' 'R←3 ⋄ →0' 'R←4'
FQ
      ⎕FX 'R←A FA X;Q' 'R←0' 'Q←⍳1 ⋄ →X' 'R←3 ⋄ →0' 'R←4'
FA
      LS←0 0 0 0 0 0 0
      XS←4 0 9 (,4) (4 3) (⍳0) 3
      LS CHECK XS
1 1 1 1 1 1 1
      ⎕FX 'R←A FQ X' 'R←0' '→(A<3)/L' 'R←3 ⋄ →0' 'L:R←4'
FQ
      ⎕FX 'R←A FA X;Q' 'R←0' 'Q←⍳1 ⋄ →(A<3)/L' 'R←3 ⋄ →0' 'L:R←4'
FA
      LS←2 3 1 (,2) 2.5
      LS CHECK LS
1 1 1 1 1
      ⎕FX 'R←FQ A;⎕CT' '⎕CT←2' 'R←0' '→(A<3)/4' 'R←3'
FQ
      FQ 2
⎕CT ERROR
FQ[3] →(A<3)/4
»       ^ ^
      )RESET
      ⎕FX 'R←FH N;⎕CT' '⎕CT←0' '⎕CT←2×N=0' 'R←N' '→(N<1)/5' 'R←9'
FH
      FH 0
⎕CT ERROR
FH[4] →(N<1)/5
»       ^ ^
      )RESET
      ⎕FX 'R←FC N;⎕CT' '⎕CT←0' '⎕CT←2×N=0' 'R←N' '→(N<1)/0' 'R←N+FC N-1'
FC
      FC 3
⎕CT ERROR
FC[4] →(N<1)/0
»       ^ ^
      )SI
FC[4]
FC[5]
FC[5]
FC[5]
*
      )RESET
      ⎕FX 'R←FQ X' 'R←0' '→X' 'R←3'
FQ
      FQ 'A'
DOMAIN ERROR
FQ[2] →X
»      ^
      )RESET
      )CHECK WS ALL
      )OFF
