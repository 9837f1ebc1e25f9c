# One-element results that take the block of an argument the call consumes: values held by
# names, by other names and by nested arrays stay as they were; a bad ⎕CT is still reported.
CLEAR WS
      A←5 ⋄ B←A ⋄ A←A+1 ⋄ A B
6 5
      X←1 ⋄ Y←X+X ⋄ X Y
1 2
      X←3 ⋄ ((1+1)-X) X
¯1 3
      (1+2)×(3+4)
21
      ⍴(,1)+2
1
      ⍴1+,2
1
      ⍴(1 1⍴1)+2
1 1
      (2<3)×5
5
      V←1 ⋄ W←(V+0)<2 ⋄ V W
1 1
      (2147483646+1)+1
2147483648
      (0=0)+(1=1)
2
      (0=0)×(1=1)
1
      ⍴⍴(0=0)×(1=1)
0
      N←1 (2 3) ⋄ M←N+10 ⋄ N
 1  2 3 
      M
 11  12 13 
      1+¨1 2 3
2 3 4
      K←7 ⋄ L←K ⋄ L←L-1 ⋄ K L
7 6
      ⎕FX 'R←F N;I' 'I←0' 'R←0' 'L:I←I+1' 'R←R+I' '→L×I<N'
F
      I←100 ⋄ F 10
55
      I
100
      ⎕CT←'a'
      1<2
⎕CT ERROR
»      1<2
»      ^^
      1+2
3
      ⎕CT←1E¯13
      1<2
1
