# An error inside a defined operand of each, reduce, scan, outer and inner product leaves the operand suspended: → resumes it and the operator finishes; bare → abandons it; ⎕EA and ⎕EC catch it and leave nothing suspended; ⎕ES in an operand is shown at the operator's call; a branch in an executed operand leaves the operator; a stop in an operand resumes the same way
CLEAR WS
      ⎕FX 'R←E B' 'R←÷B'
E
      ⎕FX 'R←A F B' 'R←A÷B'
F
      ⎕FX 'R←T B' 'R←E¨B' 'R←R,99'
T
      ⎕FX 'R←Q B' '⎕ES 5 4'
Q
      ⎕FX 'R←D C' 'R←÷C'
D
      ⎕FX 'R←DEEP N' '→L×⍳N' 'R←0' '→0' 'L:R←1+⊃DEEP¨N-1'
DEEP
      B←'global'
      E¨1 0 2
DOMAIN ERROR
E[1] R←÷B
»      ^^
      B
0
      B←4
      →1
1 0.25 0.5
      B
global
      Z←E¨1 0 2
DOMAIN ERROR
E[1] R←÷B
»      ^^
      B←4
      →⍳0
      Z
1 0.25 0.5
      E¨1 0 2
DOMAIN ERROR
E[1] R←÷B
»      ^^
      →
      B
global
      T 1 0 2
DOMAIN ERROR
E[1] R←÷B
»      ^^
      B←4
      →1
1 0.25 0.5 99
      F/1 2 0 4
DOMAIN ERROR
F[1] R←A÷B
»      ^ ^
      A B
2 0
      B←1
      →1
0.5
      F\4 2 0
DOMAIN ERROR
F[1] R←A÷B
»      ^ ^
      B←2
      →1
4 2 4
      1 0∘.F 1 0
DOMAIN ERROR
F[1] R←A÷B
»      ^ ^
      B←3
      →1
1 0.3333333333
0 1           
      (1 2⍴1 0)F.×2 1⍴3 0
DOMAIN ERROR
F[1] R←A÷B
»      ^ ^
      B←5
      →1
0.6
      2 2 F.× 1 0
DOMAIN ERROR
F[1] R←A÷B
»      ^ ^
      B←5
      →1
0.4
      E¨¨(1 2)(0 4)
DOMAIN ERROR
E[1] R←÷B
»      ^^
      B←8
      →1
 1 0.5  0.125 0.25 
      (E¨)¨(1 2)(0 4)
DOMAIN ERROR
E[1] R←÷B
»      ^^
      B←8
      →1
 1 0.5  0.125 0.25 
      ⍴(E¨)¨0⍴⊂1 0
DOMAIN ERROR
E[1] R←÷B
»      ^^
      B←1
      →1
DOMAIN ERROR
E[1] R←÷B
»      ^^
      B←1
      →1
0
      E¨1 0
DOMAIN ERROR
E[1] R←÷B
»      ^^
      D¨0
DOMAIN ERROR
D[1] R←÷C
»      ^^
      C B
0 0
      →
      B
0
      →
      B
global
      '99' ⎕EA 'E¨1 0 2'
99
      ⎕EC 'E¨1 0'
 0  5 4  DOMAIN ERROR 
»         E[1] R←÷B    
»               ^^     
      B
global
      Q¨1 2
DOMAIN ERROR
»      Q¨1 2
»      ^
      B
global
      ⍎¨'1' '1÷0'
DOMAIN ERROR
»      1÷0
»      ^^
»      ⍎¨'1' '1÷0'
»      ^
      DEEP 300
300
      ⎕FX 'R←U B' '⍎¨B' 'R←1' '→0' 'L:R←2'
U
      U '→L' '1'
2
      ⍎¨'→1' '2'
      U '1' '2'
1 2
1
      ⎕FX 'R←S B' 'R←B×2' 'R←R+1'
S
      S∆S←2
      S¨1 2
S[2]
      R
2
      →2
S[2]
      →2
3 5
      )OFF
