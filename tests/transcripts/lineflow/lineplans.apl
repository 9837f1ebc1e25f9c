# Function lines read once into plans: more statements on a line than a plan keeps, a statement
# the analyser takes in the middle of a line, closing comments, a variable's value assigned to
# another name (its block shared, so changing one leaves the other), and the errors of those forms.
CLEAR WS
      ⎕FX 'R←MANY N;A;B;C;D;E;F;G;H' 'A←B←C←D←E←F←G←H←0' 'L:A←A+1 ⋄ B←B+2 ⋄ C←C+3 ⋄ D←D+4 ⋄ E←E+5 ⋄ F←F+6 ⋄ G←G+7 ⋄ H←H+8' '→(A<N)/L' 'R←A,B,C,D,E,F,G,H'
MANY
      MANY 3
3 6 9 12 15 18 21 24
      ⎕FX 'R←MID N;I;J;K' 'I←J←0 ⋄ K←⍳0' 'L:I←I+1 ⋄ K←K,I ⋄ J←J+I ⍝ a comment' '→(I<N)/L ⍝ back' 'R←I J K'
MID
      MID 4
 4 10  1 2 3 4 
      ⎕FX 'R←SHARE N;M;Z' 'M←N' 'Z←M' 'M←M+1' 'R←Z M'
SHARE
      SHARE 5
5 6
      SHARE 'A'
DOMAIN ERROR
SHARE[3] M←M+1
»          ^ ^
      )RESET
      SHARE 2 3⍴⍳6
 1 2 3   2 3 4 
 4 5 6   5 6 7 
      SHARE ⊂1 2
  1 2   2 3  
      ⎕FX 'R←UNDEF;M' 'R←M'
UNDEF
      UNDEF
VALUE ERROR
UNDEF[1] R←M
»           ^
      )RESET
      ⎕FX 'R←LABEL' 'L:R←L' 'R←R,L'
LABEL
      LABEL
1 1
      ⎕FX 'R←TOFN N' 'R←N' 'LABEL←N'
TOFN
      TOFN 1
SYNTAX ERROR
TOFN[2] LABEL←N
»        ^    ^
      )RESET
      ⎕FX 'R←SAME;X' 'X←1 2 3' 'X←X' 'X←X' 'R←X'
SAME
      SAME
1 2 3
      )CHECK WS ALL
      ⎕FX 'R←FIB N' '→(N<2)/L' 'R←(FIB N-1)+FIB N-2' '→0' 'L:R←N'
FIB
      FIB 15
610
      )CHECK WS ALL
      )OFF
