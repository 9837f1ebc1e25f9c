# Dyadic scalar functions on two integer or Boolean scalars, the analyser's one-element path,
# against the same functions on two-element vectors: values, overflow into reals, argument
# blocks left intact, and the ⎕CT check of the comparisons.
CLEAR WS
      X←⎕FX 'R←A T B' 'R←(A+B)(A-B)(A×B)(A<B)(A≤B)(A=B)(A≥B)(A>B)(A≠B)'
      X←⎕FX 'R←X CHECK Y;I;J;P;Q' 'R←0⍴0' 'I←0' 'L1:I←I+1' 'J←0' 'L2:J←J+1' 'P←X[I] T Y[J]' 'Q←↑¨(2⍴X[I]) T 2⍴Y[J]' '→(P≡Q)/N' 'R←R,⊂X[I],Y[J]' 'N:→(J<⍴Y)/L2' '→(I<⍴X)/L1'
      V←0 1 ¯1 2 7 ¯7 46340 46341 ¯46341 65536 2147483647 ¯2147483647 1073741824
      B←1 0=1 1
      ⍴V CHECK V
0
      ⍴B CHECK V
0
      ⍴V CHECK B
0
      ⍴B CHECK B
0
      1 T 2
3 ¯1 2 1 1 0 0 0 1
      (1 T 2)≡↑¨(2⍴1) T 2⍴3
0
      2147483647+1
2147483648
      ¯2147483647-2
¯2147483649
      ¯2147483647-1
¯2147483648
      46341×46341
2147488281
      1 T 1
2 0 1 0 1 1 1 0 0
      0 T 1
1 ¯1 0 1 1 0 0 0 1
      A←5
      C←A-1
      D←1+A
      A C D
5 4 6
      (1+2)×(3+4)-1
18
      (1=1)+1=1
2
      ⎕CT←'X'
      1<2
⎕CT ERROR
»      1<2
»      ^^
      1+2
3
      (,1)<,2
⎕CT ERROR
»      (,1)<,2
»      ^   ^
      )OFF
