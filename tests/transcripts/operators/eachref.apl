# Each with a defined or derived operand against a reference that applies the operand item by item in a loop, over a table of
# argument kinds (nested, mixed, matrices, singleton extension); an error inside the operand suspends it and resuming finishes the items
CLEAR WS
      ⎕FX 'Z←F X' 'Z←(⌽X)(⍴X)'
F
      ⎕FX 'Z←A G X' 'Z←A,⌽X'
G
      ⎕FX 'Z←REF X;I' 'Z←⍳0' 'I←0' 'L:→(I=×/⍴X)/E' 'I←I+1' 'Z←Z,⊂F↑(,X)[I]' '→L' 'E:Z←(⍴X)⍴Z'
REF
      ⎕FX 'Z←A REF2 X;I;S' 'S←⍴X' '→(1≠×/S)/M' 'S←⍴A' 'M:Z←⍳0' 'I←0' 'L:→(I=×/S)/E' 'I←I+1' 'Z←Z,⊂(↑(,A)[I⌊×/⍴A])G↑(,X)[I⌊×/⍴X]' '→L' 'E:Z←S⍴Z'
REF2
      C←(1 2 3)(⊂1 2 3)((1 2)(3 4 5)(⍳0))('abc' 'de')(2 3⍴(1 2)(3 4)5 6 7(8 9))(,⊂2 2⍴⍳4)(1.5 2.5)(5⍴⊂¯2 2147483647)
      ⎕FX 'Z←CHECK;K;X' 'Z←⍳0' 'K←0' 'L:→(K=⍴C)/0' 'K←K+1' 'X←↑C[K]' 'Z←Z,(F¨X)≡REF X' '→L'
CHECK
      CHECK
1 1 1 1 1 1 1 1
      D←((1 2)(3 4))((⊂'ab')('cd' 'ef'))((2 2⍴⍳4)(2 2⍴'abcd'))(7(2 3⍴⍳6))(((1 2)3)(⊂4 5))
      ⎕FX 'Z←CHECK2;K;A;X' 'Z←⍳0' 'K←0' 'L:→(K=⍴D)/0' 'K←K+1' 'A←↑↑D[K]' 'X←↑(↑D[K])[2]' 'Z←Z,(A G¨X)≡A REF2 X' '→L'
CHECK2
      CHECK2
1 1 1 1 1
      (2 3⍴(1 2)(3 4)5 6 7(8 9)) G¨'x'
 1 2 x  3 4 x  5 x   
 6 x    7 x    8 9 x 
      ⎕FX 'Z←H X' 'Z←÷X'
H
      H¨1 2 0 4
DOMAIN ERROR
H[1] Z←÷X
»      ^^
      )SI
H[1]
*
      X←5
      →⎕LC
1 0.5 0.2 0.25
      )SI
      (+\)¨(1 2 3)(4 5)
 1 3 6  4 9 
      (÷/)¨(4 2)(1 0)(8 2)
DOMAIN ERROR
»      (÷/)¨(4 2)(1 0)(8 2)
»      ^
      )SI
*
      )OFF
