CLEAR WS
      ⍝ Disclose of empty items: the fill is the prototype of the first item's first element.
      W←⊃,⊂0 3⍴⊂1 2
      (⍴W)(≡W)(↑W)
 1 0 3  2  0 0 
      W←⊃(⍳0)(0⍴⊂1 2)
      (⍴W)(≡W)(↑W)
 2 0  1 0 
      Y←0 1 2⍴(1 2)(3 4 5)
      Y≡⊃[1 2 3]⊂[1 2 3]Y
1
      ⊃((1 2)(3 4))(,⊂5 6 7)
 1 2    3 4   
 5 6 7  0 0 0 
      ⍝ Encode: the most negative integer through a radix of ¯1 leaves the integers; an
      ⍝ overflowed quotient is a DOMAIN ERROR, but only a quotient that a higher digit needs.
      ⍝ Each digit is the radix | the number, so a residue whose own quotient overflows is a
      ⍝ DOMAIN ERROR in encode as it is in |.
      0 ¯1⊤2 ¯2147483648
¯2 2147483648
 0          0
      0 0.5⊤¯1.7E308
DOMAIN ERROR
»      0 0.5⊤¯1.7E308
»      ^    ^
      0.5⊤¯1.7E308
DOMAIN ERROR
»      0.5⊤¯1.7E308
»      ^  ^
      0.5|¯1.7E308
DOMAIN ERROR
»      0.5|¯1.7E308
»      ^  ^
      1E¯14⊤¯1E300
DOMAIN ERROR
»      1E¯14⊤¯1E300
»      ^    ^
      (2⍴1E¯14)⊤1E300 1
DOMAIN ERROR
»      (2⍴1E¯14)⊤1E300 1
»      ^        ^
      10 1E¯14⊤3 1E¯300
0 0E0   
0 1E¯300
      1E308 1E308⊤2J1
0 2J1
      0.5 1E¯300⊤1E300J1
DOMAIN ERROR
»      0.5 1E¯300⊤1E300J1
»      ^         ^
      1.5 2.5⊤¯7.25
0 0.25
      ⍝ Scalar functions on empty nested arrays: the prototype is the structure over the
      ⍝ prototypes, every simple element 0.
      Z←(0⍴⊂1 2)+0⍴⊂3 4
      (⍴Z)(≡Z)(↑Z)
 0  2  0 0 
      Z←(0⍴⊂1 2)^⍳0
      (⍴Z)(≡Z)(↑Z)
 0  2  0 0 
      Z←-2 0⍴⊂1 (2 3)
      (⍴Z)(≡Z)(↑Z)
 2 0  3   0  0 0  
      (0⍴⊂1 2)=0⍴⊂1 2 3
LENGTH ERROR
»      (0⍴⊂1 2)=0⍴⊂1 2 3
»      ^       ^
